#include "numerics/number_format.hpp"

#include <charconv>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cmmn {

std::string format_fixed(double value, int decimals)
{
    // Large enough for any double at up to 20 decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string number_or_na(double value, int precision, std::chars_format format)
{
    if (!std::isfinite(value)) {
        return "NA";
    }
    // Large enough for any double at up to 20 decimals.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format, precision);
    return std::string(buf, r.ptr);
}

std::string shortest_or_empty(double value)
{
    if (!std::isfinite(value)) {
        return {};
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string format_general(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    if (value == 0.0) {
        return "0";
    }
    // %.14e rounds to 15 significant digits and tells the decimal exponent of
    // the rounded value (9.99999999999999951 becomes 1.00000000000000e+01).
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const std::string s(buf);
    const std::size_t epos = s.find('e');
    const int exponent = std::atoi(s.c_str() + epos + 1);
    const bool negative = s[0] == '-';
    std::string digits;  // the 15 significant digits without the point
    for (std::size_t i = negative ? 1 : 0; i < epos; ++i) {
        if (s[i] != '.') {
            digits += s[i];
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string out = negative ? "-" : "";
    if (exponent <= -5 || exponent >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        const auto int_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_digits) {
            out += digits;
            out.append(int_digits - digits.size(), '0');
        } else {
            out += digits.substr(0, int_digits);
            out += '.';
            out += digits.substr(int_digits);
        }
    }
    return out;
}

bool parse_int(std::string_view s, int& out)
{
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (s.empty() || s[0] == '-') {
            return false;
        }
    }
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && ptr == end;
}

}  // namespace cmmn
