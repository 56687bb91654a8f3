// Number texts of the report, the plot and the messages.
#pragma once

#include <charconv>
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

// A figure for a table or a message: printf's "%.<precision>f" (or, with
// std::chars_format::general, "%.<precision>g") as in the C locale, whatever
// locale the program runs in; "NA" when the figure is NaN or infinite (not
// available). Negative zero keeps its sign, as printf's does.
std::string number_or_na(double value, int precision, std::chars_format format = std::chars_format::fixed);

// The shortest text that reads back as the same double; empty when the value
// is NaN or infinite (an empty CSV field).
std::string shortest_or_empty(double value);

// Decimal digits with an optional sign and nothing else, within 32 bits.
bool parse_int(std::string_view s, int& out);

}  // namespace cmmn
