// Number texts of the report, the plot and the messages.
#pragma once

#include <string>
#include <string_view>

namespace cmmn {

// Fixed-point with the given number of decimals, "." as the decimal point
// (printf's %.Nf in the C locale).
std::string format_fixed(double value, int decimals);

// General form: rounded to 15 significant digits, trailing zeros and a bare
// decimal point dropped; exponent form ("1E-05", "1.5E+20") when the decimal
// exponent is -5 or lower, or 15 or higher. NaN and infinities read "NaN",
// "Infinity" and "-Infinity".
std::string format_general(double value);

// Decimal digits with an optional sign and nothing else, within 32 bits.
bool parse_int(std::string_view s, int& out);

}  // namespace cmmn
