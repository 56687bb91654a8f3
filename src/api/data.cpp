/*
 * Turns the columns or counts a caller holds into the items table and the pair that the matrix
 * code works on, and refuses what it cannot take with an InputError naming the column and row
 * where it can. Columns are read by column_codes or column_values, joined into one ItemsInput,
 * checked by items_table and written as CSV text for the ordinary items reader, so that the
 * reader's rules apply here too. A single pair takes the same path as a table of two items, and a
 * table of counts is first unrolled into two columns. Dialect and RowName affect only the wording
 * of messages. The missing codes have to come through missing_codes, since they are looked up by
 * binary search.
 */
#include "api/data.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "api/detail/items_table.hpp"
#include "io/text_codec.hpp"
#include "numerics/number_format.hpp"

namespace polychoric::api {

namespace {

// The limits of int held as doubles, which represent them exactly, so that a value can be compared
// with them before it is cast. Casting a double outside the range of int is undefined.
constexpr double kIntMin = std::numeric_limits<int>::min();
constexpr double kIntMax = std::numeric_limits<int>::max();

// r counts from 0. Without a row_name function, r = 4 is called "row 5".
std::string row_text(long long r, const RowName& row_name)
{
    return row_name ? row_name(r) : "row " + std::to_string(r + 1);
}

// Words a value for a message. Below 1e15 a whole number fits a long long and is exact as a
// double, so the cast loses nothing; fractions and larger numbers take the shortest form.
std::string number_text(double v, const Dialect& d)
{
    if (std::isinf(v)) {
        return (v < 0 ? "-" : "") + d.infinity;
    }
    // A whole number as its digits (3000000000, not 3e+09).
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        return std::to_string(static_cast<long long>(v));
    }
    return cmmn::shortest_or_empty(v);
}

// Shows at most four levels, so that a column with hundreds of them still gives a readable
// message. Of six levels, the first four are listed and followed by ", ...".
std::string levels_text(const std::vector<std::string>& levels)
{
    std::string out;
    const std::size_t shown = std::min<std::size_t>(levels.size(), 4);
    for (std::size_t k = 0; k < shown; ++k) {
        out += (k ? ", " : "") + io::quoted(levels[k]);
    }
    return out + (levels.size() > shown ? ", ..." : "");
}

// all_of is true of an empty list, hence the first test: without it a column with no levels would
// be said to have numbers for levels.
bool whole_numbers(const std::vector<std::string>& levels)
{
    return !levels.empty() && std::all_of(levels.begin(), levels.end(), [](const std::string& l) {
        int code = 0;
        return cmmn::parse_int(l, code);
    });
}

std::string expected_codes(const Dialect& d)
{
    return "expected whole-number codes, logicals or " + d.ordered + " (" + d.no_answer + " for no answer)";
}

// What the items reader would take as a name, as it is: not empty, no blanks
// around it (the reader drops them), no line ends or other control characters.
void check_names(const std::vector<std::string>& names)
{
    std::set<std::string> seen;
    for (std::size_t j = 0; j < names.size(); ++j) {
        const std::string& n = names[j];
        // The position counts from 1, as does the item number in the messages.
        const InputError::Where where{.column = static_cast<int>(j + 1), .item = n};
        const std::string which = "item " + std::to_string(j + 1);
        // Must come before the test for blanks, as front() and back() are undefined on an empty
        // string.
        if (n.empty()) {
            throw InputError(which + " has no name; expected a name for every item", where);
        }
        for (const char c : n) {
            // The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would
            // otherwise be negative, and so be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                throw InputError(which + " (\"" + n + "\"): expected a name without line ends or control characters",
                                 where);
            }
        }
        if (n.front() == ' ' || n.back() == ' ') {
            throw InputError(which + " (\"" + n + "\"): expected a name without blanks at its ends", where);
        }
        // insert reports false if the name was there already. Names have to differ because as_csv
        // finds the continuous columns by name.
        if (!seen.insert(n).second) {
            throw InputError(which + " (\"" + n + "\"): another item has this name; expected different names",
                             where);
        }
    }
}

// The array as the CSV text the items reader takes, so that the table is
// exactly the one polychoric-matrix reads from a file of these codes.
DataFile as_csv(const ItemsInput& in)
{
    const std::size_t m = in.names.size();
    // One entry per item: null for an item of codes, or a pointer to the column's values in the
    // input. Nothing is copied, so the pointers are good only while the input stands.
    std::vector<const std::vector<double>*> continuous(m, nullptr);
    for (std::size_t k = 0; k < in.continuous.size(); ++k) {
        const auto at = std::find(in.names.begin(), in.names.end(), in.continuous[k]);
        // A name that is not among the items is passed over here; items_table still gives it to
        // the reader in its options.
        if (at != in.names.end()) {
            continuous[static_cast<std::size_t>(at - in.names.begin())] = &in.continuous_values[k];
        }
    }
    DataFile file;
    file.name = "items.csv";
    for (std::size_t j = 0; j < m; ++j) {
        file.bytes += (j == 0 ? "" : ",") + matrix::csv_field(in.names[j]);
    }
    file.bytes += '\n';
    for (int r = 0; r < in.respondents; ++r) {
        for (std::size_t j = 0; j < m; ++j) {
            if (j > 0) {
                file.bytes += ',';
            }
            // For a continuous column the values are written and its entries in codes are not
            // looked at, so these may hold anything.
            if (const std::vector<double>* values = continuous[j]) {
                // The shortest text that reads back as the same double.
                file.bytes += cmmn::shortest_or_empty((*values)[static_cast<std::size_t>(r)]);
                continue;
            }
            // A missing answer becomes an empty field. With -9 as the missing code, the row 2, -9,
            // 1 is written as "2,,1". If no missing code is set, every code is written as a
            // number.
            const int code = in.codes[static_cast<std::size_t>(r) * m + j];
            if (!(in.missing && code == *in.missing)) {
                file.bytes += std::to_string(code);
            }
        }
        file.bytes += '\n';
    }
    return file;
}

// A code no answer has, to stand for a missing one in ItemsInput.
int unused_code(const std::vector<Codes>& columns)
{
    // Only answered entries count as used, since the code stored beside an unanswered one is a
    // mere filler.
    std::unordered_set<int> used;
    for (const Codes& c : columns) {
        for (std::size_t r = 0; r < c.codes.size(); ++r) {
            if (c.answered[r]) {
                used.insert(c.codes[r]);
            }
        }
    }
    // Starts at the smallest int, which answers rarely use, and goes up until a code is free. Were
    // the smallest two both taken, the third would be returned. Picking a fixed code instead could
    // turn a real answer into a missing one.
    int code = std::numeric_limits<int>::min();
    while (used.count(code) > 0) {
        ++code;
    }
    return code;
}

// Puts the columns side by side, one row per respondent. The columns must be of equal length: the
// first one sets the number of rows, and a longer one after it would be written past the end. Both
// callers compare the lengths first.
ItemsInput as_items(const std::vector<std::string>& names, const std::vector<Codes>& columns)
{
    ItemsInput in;
    in.names = names;
    in.respondents = columns.empty() ? 0 : static_cast<int>(columns[0].codes.size());
    const int none = unused_code(columns);
    in.missing = none;
    const std::size_t m = columns.size();
    // Every place starts as missing and only the answers are written over it. The code of column j
    // for respondent r goes to r * m + j, the layout as_csv reads.
    in.codes.assign(static_cast<std::size_t>(in.respondents) * m, none);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t r = 0; r < columns[j].codes.size(); ++r) {
            if (columns[j].answered[r]) {
                in.codes[r * m + j] = columns[j].codes[r];
            }
        }
    }
    return in;
}

// A column of text, named with its first value that is no number.
[[noreturn]] void refuse_text(const Column& column, const std::string& what, const RowName& row_name,
                              const std::string& expected)
{
    // example_row counts from 0, while the row in the error's Where counts from 1.
    throw InputError(what + " is text (" + io::quoted(column.example) + " in " +
                         row_text(column.example_row, row_name) + "); " + expected,
                     InputError::Where{.item = what, .row = static_cast<int>(column.example_row + 1)});
}

// The positions of the continuous columns among names, each one among the
// columns chosen; InputError naming one that is not.
std::vector<std::size_t> select_continuous(const std::vector<std::string>& names, const std::vector<std::size_t>& chosen,
                                           const std::vector<std::string>& continuous)
{
    // The positions are returned in the order the continuous names were given, not in the order of
    // the columns. items_input relies on that order to keep names and values together.
    std::vector<std::size_t> out;
    for (const std::string& name : continuous) {
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) {
            throw InputError("continuous names " + io::quoted(name) + ", which the data have no column of",
                             InputError::Where{.item = name});
        }
        const auto j = static_cast<std::size_t>(at - names.begin());
        // The column exists but was not chosen. This gets a message of its own, since "no column
        // of that name" would be untrue.
        if (std::find(chosen.begin(), chosen.end(), j) == chosen.end()) {
            throw InputError("continuous names " + io::quoted(name) +
                                 ", which the items chosen leave out; expected the continuous columns among them",
                             InputError::Where{.item = name});
        }
        // A name given twice is taken once, so there is one list of values per column.
        if (std::find(out.begin(), out.end(), j) == out.end()) {
            out.push_back(j);
        }
    }
    return out;
}

// Every place a message of a pair names it: the pair alone is no pair of a
// matrix, so the label goes.
std::string without_label(std::string text, const std::string& label)
{
    const std::string cut = label + ": ";
    // After a cut the search goes on from the same place, because the text behind the label has
    // moved up to it. With the label "L", "L: a; L: b" becomes "a; b".
    for (std::size_t at = text.find(cut); at != std::string::npos; at = text.find(cut, at)) {
        text.erase(at, cut.size());
    }
    return text;
}

}  // namespace

// Returns the codes sorted and without repeats: 99, -9, 99 becomes -9, 99. An empty list is fine
// and means that no code stands for a missing answer.
std::vector<int> missing_codes(const std::vector<double>& given)
{
    std::vector<int> out;
    for (const double m : given) {
        // Written as a negated equality so that NaN, which equals nothing, is refused too. An
        // infinity equals its own floor, but fails the comparison with the limits. What passes can
        // be cast to int.
        if (!(m == std::floor(m)) || m < kIntMin || m > kIntMax) {
            throw InputError("the missing codes hold " + cmmn::shortest_or_empty(m) +
                             "; expected whole-number codes (such as -9 or 99)");
        }
        out.push_back(static_cast<int>(m));
    }
    // unique removes only neighbours that are equal, so it needs the sort before it. The binary
    // searches in column_codes and column_values need it as well.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Gives two lists of the column's length. An unanswered row has answered 0 and code 0, and since 0
// may also be a real code, the code means something only where answered is 1. The missing codes
// must be sorted.
Codes column_codes(const Column& column, const std::vector<int>& missing, const std::string& what,
                   const Dialect& dialect, const RowName& row_name)
{
    using Kind = Column::Kind;
    const InputError::Where where{.item = what};
    switch (column.kind) {
    case Kind::Text:
        // refuse_text does not return, so control does not run on into the next case.
        refuse_text(column, what, row_name, expected_codes(dialect));
    case Kind::Other:
        throw InputError(what + " holds values of type " + column.example + "; " + expected_codes(dialect), where);
    case Kind::Unordered:
        // Listed order is no proof of a ranking, so such a column is refused rather than numbered.
        // If all its levels read as whole numbers, the message also tells how to use them as
        // codes.
        throw InputError(what + " has levels without an order (" + levels_text(column.levels) +
                             "): taking them in the order they are listed would be a guess; if they have one, make "
                             "it " + dialect.ordered + " (" + dialect.make_ordered + ")" +
                             (whole_numbers(column.levels)
                                  ? "; its levels are numbers: " + dialect.levels_as_codes + " gives them as codes"
                                  : std::string()),
                         where);
    case Kind::Numbers:
    case Kind::Logical:
    case Kind::Ordered:
        break;
    }
    // Missing codes are numbers; logicals and levels have NA for no answer.
    const bool numbers = column.kind == Kind::Numbers;
    Codes out;
    out.codes.assign(column.values.size(), 0);
    out.answered.assign(column.values.size(), 0);
    for (std::size_t r = 0; r < column.values.size(); ++r) {
        const double v = column.values[r];
        // NaN is no answer in each of the accepted kinds. It has to be dealt with first, because
        // NaN differs from its own floor and would be refused below as not whole.
        if (std::isnan(v)) {
            continue;
        }
        const auto fail = [&](const std::string& problem) {
            throw InputError(what + ", " + row_text(static_cast<long long>(r), row_name) + ": " + problem,
                             InputError::Where{.item = what, .row = static_cast<int>(r + 1)});
        };
        // An infinity equals its floor and would get past the next test, to be reported as a code
        // beyond the range; here it is said not to be a code at all.
        if (std::isinf(v)) {
            fail(number_text(v, dialect) + " is not a code; " + expected_codes(dialect));
        }
        if (v != std::floor(v)) {
            fail(number_text(v, dialect) + " is not a whole number; " + expected_codes(dialect));
        }
        // Must precede the cast to int, which is undefined for a value outside the range.
        if (v < kIntMin || v > kIntMax) {
            fail("the code " + number_text(v, dialect) + " is beyond the codes' range (" +
                 std::to_string(std::numeric_limits<int>::min()) + " to " +
                 std::to_string(std::numeric_limits<int>::max()) + ")");
        }
        const int code = static_cast<int>(v);
        if (numbers && std::binary_search(missing.begin(), missing.end(), code)) {
            continue;
        }
        out.codes[r] = code;
        out.answered[r] = 1;
    }
    return out;
}

// The counterpart of column_codes for a continuous column: fractions are kept, and no answer is
// NaN instead of a separate flag. Only plain numbers are taken; logicals and levels are refused
// with the advice to treat them as items.
std::vector<double> column_values(const Column& column, const std::vector<int>& missing, const std::string& what,
                                  const Dialect& dialect, const RowName& row_name)
{
    using Kind = Column::Kind;
    const InputError::Where where{.item = what};
    switch (column.kind) {
    case Kind::Text:
        refuse_text(column, what, row_name, "expected numbers in a continuous column");
    case Kind::Logical:
        throw InputError(what + " holds logicals; expected numbers in a continuous column (a logical is an item "
                                "of two categories: leave it out of the continuous columns)",
                         where);
    case Kind::Ordered:
    case Kind::Unordered:
        throw InputError(what + " has levels (" + levels_text(column.levels) +
                             "); expected numbers in a continuous column (an ordered variable is an item: leave it "
                             "out of the continuous columns)",
                         where);
    case Kind::Other:
        throw InputError(what + " holds values of type " + column.example + "; expected numbers in a continuous column",
                         where);
    case Kind::Numbers:
        break;
    }
    // Every row starts as unanswered, so the loop can simply pass over NaN and missing codes.
    std::vector<double> out(column.values.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t r = 0; r < column.values.size(); ++r) {
        const double v = column.values[r];
        if (std::isnan(v)) {
            continue;
        }
        if (std::isinf(v)) {
            throw InputError(what + ", " + row_text(static_cast<long long>(r), row_name) + ": " +
                                 number_text(v, dialect) + " is not a finite number, which a continuous column holds",
                             InputError::Where{.item = what, .row = static_cast<int>(r + 1)});
        }
        // Missing codes are ints, so only a whole value within the range of int can match one, and
        // only such a value may be cast. With -9 as a missing code, -9.0 becomes NaN while -9.5 is
        // kept as a value. A large whole number such as 3e9 skips the search and is kept.
        if (v == std::floor(v) && v >= kIntMin && v <= kIntMax &&
            std::binary_search(missing.begin(), missing.end(), static_cast<int>(v))) {
            continue;
        }
        out[r] = v;
    }
    return out;
}

// j counts from 0 and the label from 1, so the first column is "column 1".
std::string item_label(std::size_t j, const std::string& name)
{
    return "column " + std::to_string(j + 1) + " (" + io::quoted(name) + ")";
}

// Returns positions in the order the names were asked for, each column once even if it was asked
// for twice. Repeated names in the data are an error only if one of them is wanted.
std::vector<std::size_t> select_items(const std::vector<std::string>& names, const std::vector<std::string>& wanted)
{
    std::unordered_map<std::string, std::size_t> at;
    std::unordered_map<std::string, int> count;
    // The test j-- > 0 lets an unsigned index run down to 0 and stop. Which of several columns of
    // one name ends up in the map does not matter, as such a name is refused below by its count.
    for (std::size_t j = names.size(); j-- > 0;) {
        at[names[j]] = j;
        ++count[names[j]];
    }
    std::vector<std::size_t> out;
    std::vector<std::string> unknown;
    std::vector<bool> taken(names.size(), false);
    for (const std::string& w : wanted) {
        const auto found = at.find(w);
        if (found == at.end()) {
            // Unknown names are gathered so that one message can list them all. A wanted name with
            // several columns ends the loop at once instead.
            unknown.push_back(io::quoted(w));
        } else if (count[w] > 1) {
            throw InputError("items names " + io::quoted(w) + ", and the data have " + std::to_string(count[w]) +
                             " columns of that name; expected one");
        } else if (!taken[found->second]) {
            taken[found->second] = true;
            out.push_back(found->second);
        }
    }
    if (!unknown.empty()) {
        std::string list;
        for (std::size_t k = 0; k < unknown.size(); ++k) {
            list += (k ? ", " : "") + unknown[k];
        }
        // At most eight column names are shown. If the data have 30 columns, the list ends in ",
        // ... (30 in all)".
        std::vector<std::string> known(names.begin(), names.begin() + static_cast<long>(std::min<std::size_t>(names.size(), 8)));
        std::string columns;
        for (std::size_t k = 0; k < known.size(); ++k) {
            columns += (k ? ", " : "") + io::quoted(known[k]);
        }
        if (names.size() > known.size()) {
            columns += ", ... (" + std::to_string(names.size()) + " in all)";
        }
        throw InputError("items names " + list + ", which the data have no column of; the columns are " + columns);
    }
    return out;
}

// Columns come out in the order chosen: that of wanted if it is given, otherwise that of the data.
// An absent wanted means all columns, while an empty one chooses none and yields an input that
// items_table refuses for having too few items.
ItemsInput items_input(const std::vector<std::string>& names, const std::vector<Column>& columns,
                       const std::optional<std::vector<std::string>>& wanted, const std::vector<int>& missing,
                       const Dialect& dialect, const RowName& row_name, const std::vector<std::string>& continuous)
{
    if (names.size() != columns.size()) {
        throw InputError("expected one name per column, found " + std::to_string(names.size()) + " names for " +
                         std::to_string(columns.size()) + " columns");
    }
    std::vector<std::size_t> chosen;
    if (wanted) {
        chosen = select_items(names, *wanted);
    } else {
        for (std::size_t j = 0; j < names.size(); ++j) {
            chosen.push_back(j);
        }
    }
    std::vector<std::size_t> measured = select_continuous(names, chosen, continuous);
    std::vector<std::string> chosen_names;
    std::vector<Codes> codes;
    // values[k] belongs to the column measured[k], whatever the order in which the loop below
    // reaches it.
    std::vector<std::vector<double>> values(measured.size());
    for (const std::size_t j : chosen) {
        // Read before its length is looked at: text has no values to count.
        const auto m = std::find(measured.begin(), measured.end(), j);
        if (m != measured.end()) {
            std::vector<double>& v = values[static_cast<std::size_t>(m - measured.begin())];
            v = column_values(columns[j], missing, item_label(j, names[j]), dialect, row_name);
            codes.push_back(Codes{std::vector<int>(v.size(), 0), std::vector<char>(v.size(), 0)});
        } else {
            codes.push_back(column_codes(columns[j], missing, item_label(j, names[j]), dialect, row_name));
        }
        chosen_names.push_back(names[j]);
        // Each column is compared with the first one chosen, which trivially agrees with itself.
        // as_items depends on this check, since it sizes its array by the first column.
        const std::size_t n = codes.back().codes.size();
        if (n != codes.front().codes.size()) {
            throw InputError(item_label(j, names[j]) + " has " + std::to_string(n) + " values and " +
                             item_label(chosen[0], names[chosen[0]]) + " " +
                             std::to_string(codes.front().codes.size()) +
                             "; expected one per respondent in every column");
        }
        // Has to come before as_items, which casts the length to int.
        if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw InputError("expected fewer respondents than " + std::to_string(std::numeric_limits<int>::max()));
        }
    }
    ItemsInput in = as_items(chosen_names, codes);
    for (std::size_t k = 0; k < measured.size(); ++k) {
        // Names are added in the order of measured, so that continuous[k] and continuous_values[k]
        // describe the same column.
        in.continuous.push_back(names[measured[k]]);
    }
    in.continuous_values = std::move(values);
    return in;
}

// An ItemsInput may also be built by hand, so its shape is checked here in full, whoever made it.
// The sizes have to be checked before as_csv runs, because that indexes codes and values without
// looking at their lengths.
matrix::ItemsTable detail::items_table(const ItemsInput& in, const matrix::TableLimits& limits)
{
    if (in.names.size() < 2) {
        throw InputError("expected at least 2 items, found " + std::to_string(in.names.size()));
    }
    if (in.respondents < 1) {
        throw InputError("expected at least one respondent, found " + std::to_string(in.respondents));
    }
    // The product is taken in size_t, so that many respondents times many items cannot overflow an
    // int.
    if (in.codes.size() != static_cast<std::size_t>(in.respondents) * in.names.size()) {
        throw InputError("expected " + std::to_string(in.respondents) + " x " + std::to_string(in.names.size()) +
                         " codes (respondents x items), found " + std::to_string(in.codes.size()));
    }
    check_names(in.names);
    if (in.continuous_values.size() != in.continuous.size()) {
        throw InputError("expected the values of each of the " + std::to_string(in.continuous.size()) +
                         " continuous columns, found " + std::to_string(in.continuous_values.size()));
    }
    for (std::size_t k = 0; k < in.continuous.size(); ++k) {
        if (in.continuous_values[k].size() != static_cast<std::size_t>(in.respondents)) {
            throw InputError("expected one value per respondent of the continuous column " +
                                 io::quoted(in.continuous[k]) + ", found " +
                                 std::to_string(in.continuous_values[k].size()),
                             InputError::Where{.item = in.continuous[k]});
        }
        // Only infinities are refused, as NaN is how a continuous column says that there is no
        // answer.
        for (const double v : in.continuous_values[k]) {
            if (std::isinf(v)) {
                throw InputError("the continuous column " + io::quoted(in.continuous[k]) +
                                     " holds an infinite value; expected finite numbers (NaN for no answer)",
                                 InputError::Where{.item = in.continuous[k]});
            }
        }
    }
    try {
        matrix::TableOptions options;
        // The separator is stated because as_csv writes commas, whatever characters the names
        // contain.
        options.separator = ',';
        options.continuous = in.continuous;
        return matrix::read_items_table(as_csv(in), options, limits);
    } catch (const matrix::ItemsError& e) {
        // The text handed to the reader is the library's own, not a file the
        // caller knows: its line 1 is the names, line r + 1 respondent r, and
        // its columns the items'.
        const int respondent = e.line() > 1 ? e.line() - 1 : 0;
        // In size_t a negative column becomes a huge number and fails the upper bound below, so
        // both 0 and negative columns lead to an empty item name and not to a bad index.
        const auto column = static_cast<std::size_t>(e.column());
        throw InputError((respondent > 0 ? "respondent " + std::to_string(respondent) + ": " : std::string()) +
                             e.problem(),
                         InputError::Where{.column = e.column(),
                                           .item = column >= 1 && column <= in.names.size() ? in.names[column - 1]
                                                                                           : std::string(),
                                           .row = respondent});
    }
}

// Gives one pair the treatment it would get as two items of a matrix: the same reader, the same
// demand for joint answers and the same build_pair. Messages name the columns x and y, and the
// label of a matrix pair is cut out of them.
PairData pair_data(const Column& x, const Column& y, const std::vector<int>& missing, const Dialect& dialect,
                   const RowName& row_name)
{
    Codes cx = column_codes(x, missing, "x", dialect, row_name);
    Codes cy = column_codes(y, missing, "y", dialect, row_name);
    // as_items needs equal lengths, and observation r of x is paired with observation r of y.
    if (cx.codes.size() != cy.codes.size()) {
        throw InputError("x has " + std::to_string(cx.codes.size()) + " observations and y " +
                         std::to_string(cy.codes.size()) + "; expected as many of each");
    }
    const ItemsInput in = as_items({"x", "y"}, {std::move(cx), std::move(cy)});
    if (in.respondents < 1) {
        throw InputError("x and y have no observations; expected one per observation");
    }
    // The items judged as the matrix judges them, then the pair.
    matrix::TableLimits limits;
    // With no minimum of usable items, the loop below gets to refuse x or y by name and with the
    // reason found for it, rather than the table failing as a whole.
    limits.min_usable_items = 0;
    const matrix::ItemsTable table = detail::items_table(in, limits);
    for (const matrix::Item& item : table.items) {
        if (!item.usable()) {
            throw InputError(item.name + " cannot be used: " + item.skipped, InputError::Where{.item = item.name});
        }
    }
    // Two usable items make a single pair, so the first entry is the one wanted.
    const matrix::ItemPair pair = matrix::list_pairs(table).pairs.at(0);
    // Only observations that have both x and y count: five answers to each could still leave no
    // more than one in common.
    if (pair.joint < matrix::kMinJointAnswers) {
        throw InputError("only " + std::to_string(pair.joint) + (pair.joint == 1 ? " observation has" : " observations have") +
                         " both x and y; expected at least " + std::to_string(matrix::kMinJointAnswers) +
                         ", as polychoric-matrix asks of every pair");
    }
    // Has to be worded exactly as in build_pair's messages, or without_label finds nothing to cut.
    const std::string label = matrix::pair_label(pair.index, "x", "y");
    matrix::PairData d = matrix::build_pair(table, pair);
    if (!d.problem.empty()) {
        throw InputError(without_label(d.problem, label));
    }
    PairData out;
    // X and Y are moved out of d here, so they must not be read after this line; the problem and
    // the notes are untouched.
    out.input = PairInput::from_codes(d.Kx, d.Ky, std::move(d.X), std::move(d.Y));
    out.x_codes = std::move(d.x_codes);
    out.y_codes = std::move(d.y_codes);
    out.notes = table.notes;
    out.warnings = table.warnings;
    // Notes on the items come first, then those on the pair, with the label removed from each.
    for (const std::string& note : d.notes) {
        out.notes.push_back(without_label(note, label));
    }
    return out;
}

// Unrolls a table of counts, stored row by row, into one observation per count and goes on as
// pair_data does, so that a table and the answers behind it are judged by the same rules.
PairData table_data(int rows, int cols, const std::vector<double>& counts, const Dialect& dialect)
{
    const int most = matrix::TableLimits{}.max_categories;
    // Tested first because an array with more rows than a variable may have categories is more
    // likely raw answers, one row per observation, than a table. Even one with a single column
    // then gets the advice to pass two variables.
    if (rows > most || cols > most) {
        throw InputError("the table of counts has " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                         " columns, and a variable has at most " + std::to_string(most) +
                         " categories: it looks like two variables' answers, one row per observation; give them "
                         "as two variables: " + dialect.two_variables);
    }
    // Also stops zero and negative sizes before they are cast to size_t below.
    if (rows < 2 || cols < 2) {
        throw InputError("the table of counts has " + std::to_string(rows) + " row(s) and " + std::to_string(cols) +
                         " column(s); expected at least 2 of each (the categories of x in rows, of y in columns)");
    }
    if (counts.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
        throw InputError("expected " + std::to_string(rows) + " x " + std::to_string(cols) + " counts, found " +
                         std::to_string(counts.size()));
    }
    Column x;
    Column y;
    double total = 0;
    for (int k = 0; k < rows; ++k) {
        for (int h = 0; h < cols; ++h) {
            const double n = counts[static_cast<std::size_t>(k) * static_cast<std::size_t>(cols) +
                                    static_cast<std::size_t>(h)];
            // The negated comparison catches NaN along with negative counts. An infinity is not
            // negative and equals its floor, so it needs a test of its own.
            if (!(n >= 0) || n != std::floor(n) || std::isinf(n)) {
                throw InputError("the count in row " + std::to_string(k + 1) + ", column " + std::to_string(h + 1) +
                                 " of the table is " + (std::isnan(n) ? dialect.no_answer : number_text(n, dialect)) +
                                 "; expected whole numbers 0 or more");
            }
            total += n;
            // Checked before the insertions, so a huge count such as 1e12 is refused before any
            // memory is taken for it, and the number of observations fits an int.
            if (total > kIntMax) {
                throw InputError("the table holds more than " + std::to_string(std::numeric_limits<int>::max()) +
                                 " observations");
            }
            // A count of 4 in row 2, column 3 adds four 2s to x and four 3s to y. A count of 0
            // adds nothing, so the number of a row that is all zeros does not occur in x.
            x.values.insert(x.values.end(), static_cast<std::size_t>(n), k + 1);
            y.values.insert(y.values.end(), static_cast<std::size_t>(n), h + 1);
        }
    }
    // The missing codes are left empty, since the values here are row and column numbers and none
    // of them stands for a missing answer.
    return pair_data(x, y, {}, dialect);
}

}  // namespace polychoric::api
