// How what a user hands to R or Python becomes the codes the library takes:
// the one rule of every front end, so that the same data give the same answer
// (or the same refusal) from R, from Python and from the programs.
//
// A binding describes each variable as a Column (its raw values and what kind
// of values they are) and leaves every decision to these functions:
//   - numbers must be whole (3.0 is 3): Inf, 2.5 and codes beyond an int are
//     refused, naming the variable and the row; NaN (the binding's NA) is no
//     answer, and so is every code the user lists as missing;
//   - logicals are an item of two categories, FALSE below TRUE;
//   - an ordered factor (R) or ordered Categorical (pandas) is coded by its
//     levels' order, its unused levels being codes nobody gave;
//   - unordered factors, text and other types are refused: their order would
//     be a guess;
//   - then the items reader's rule (matrix/items_table.hpp), the programs'
//     own: an item's categories are its observed codes in increasing order,
//     an item without two different codes, or with more than 50, is skipped
//     with a warning and keeps its place, a pair uses the respondents who
//     answered both, with the categories observed among them, and a pair
//     with fewer than 10 of them is not estimated.
// A single pair follows the same rule as a pair of the matrix: where the
// matrix would skip or refuse it, pair_data refuses it with the reason.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/matrix.hpp"
#include "api/pair.hpp"

namespace polychoric::api {

struct Column {
    enum class Kind {
        Numbers,    // values as given (whole-number doubles are codes)
        Logical,    // 0 (false), 1 (true)
        Ordered,    // positions 1..levels.size() in the levels' order
        Unordered,  // positions 1..levels.size() of levels without an order
        Text,       // not numbers: example is the first value that is no number, at example_row
        Other,      // no kind of answer at all (a date, a list): example names the type
    };
    Kind kind = Kind::Numbers;
    std::vector<double> values;  // one per row; NaN for no answer
    std::vector<std::string> levels;
    std::string example;
    long long example_row = 0;  // 0-based
};

// The words a language's users know, for the messages (the rule is the same).
struct Dialect {
    std::string no_answer = "NA";                  // what a missing answer is written as
    std::string infinity = "Inf";
    std::string ordered = "an ordered factor";     // what keeps an order
    // How to make an unordered variable ordered, and how to read levels that
    // are numbers as codes.
    std::string make_ordered = "factor(x, levels = c(...), ordered = TRUE)";
    std::string levels_as_codes = "as.integer(as.character(x))";
    // How to give two variables instead of a table.
    std::string two_variables = "polychoric_pair(d[[1]], d[[2]])";
};

// How messages name row r (0-based): "row 8" by default; a binding may add
// its own label ("row 8 (index 'x')").
using RowName = std::function<std::string(long long)>;

// The missing codes a user gave (none, one or several numbers): whole
// numbers within an int, InputError naming the offending one otherwise.
std::vector<int> missing_codes(const std::vector<double>& given);

// One variable's codes: codes[r] where answered[r]. what names it in the
// messages ("column 3 (\"A1\")", "x"). InputError for values that are no codes.
struct Codes {
    std::vector<int> codes;
    std::vector<char> answered;
};
Codes column_codes(const Column& column, const std::vector<int>& missing, const std::string& what,
                   const Dialect& dialect = {}, const RowName& row_name = {});

// A continuous column's values (an age, a reaction time), NaN where there is
// no answer: any finite number, a missing code being no answer as in an
// item. InputError for what is no number (Inf, logicals, factors, text).
std::vector<double> column_values(const Column& column, const std::vector<int>& missing, const std::string& what,
                                  const Dialect& dialect = {}, const RowName& row_name = {});

// How the messages of the matrix name the item in column j (0-based) called name.
std::string item_label(std::size_t j, const std::string& name);

// The positions of wanted among names, in the order wanted gives them; a
// name given twice keeps its first place (as polychoric-matrix --items).
// InputError naming what the names lack.
std::vector<std::size_t> select_items(const std::vector<std::string>& names, const std::vector<std::string>& wanted);

// The matrix's input: the data's columns (one per name, all of one length),
// the items wanted among them (none: every column), the missing codes, the
// continuous columns by name (each among the items wanted: InputError
// otherwise, as polychoric-matrix --continuous). Only the items wanted are
// read, as polychoric-matrix reads only its --items.
ItemsInput items_input(const std::vector<std::string>& names, const std::vector<Column>& columns,
                       const std::optional<std::vector<std::string>>& wanted, const std::vector<int>& missing,
                       const Dialect& dialect = {}, const RowName& row_name = {},
                       const std::vector<std::string>& continuous = {});

// One pair, ready to run: its categories 1..K and the code of each (for
// factors, the level's position; the binding shows its label).
struct PairData {
    PairInput input;
    std::vector<int> x_codes, y_codes;
    std::vector<std::string> notes;     // codes mapped to categories, codes nobody gave
    std::vector<std::string> warnings;  // as the matrix gives them (negative codes apart from the rest)
};

// Two variables of one length, observation by observation.
PairData pair_data(const Column& x, const Column& y, const std::vector<int>& missing, const Dialect& dialect = {},
                   const RowName& row_name = {});

// A table of counts, rows x cols, row after row: its observations row after
// row (cell (1,1)'s first), then the rule of two variables whose codes are
// the row and column numbers (an empty row is no category). A "table" with
// more rows or columns than a variable may have categories is refused as
// what it most likely is: two variables' answers, one row per observation.
PairData table_data(int rows, int cols, const std::vector<double>& counts, const Dialect& dialect = {});

}  // namespace polychoric::api
