// The input of the correlation-matrix program: a table of respondents (rows) by
// questionnaire items (columns) with integer codes, and the list of item pairs
// whose polychoric correlations are estimated one by one.
//
// The file. CSV or TSV: a header line of column names, then one line per
// respondent. The separator is a tab for .tsv and .tab files; otherwise it is
// sniffed from the header and the first data lines (tab, comma or semicolon:
// the one that splits the header into the most fields while every sampled data
// line has as many; for a .csv file comma comes first, then semicolon, what
// Excel writes where the decimal mark is a comma, then tab, since tab-separated
// text saved under .csv is common). Fields may be quoted as in
// RFC 4180 ("a, b" and "say ""hi""", line ends inside quotes too); blanks
// around a field are dropped, those inside quotes kept. Lines end in CR LF, LF or CR; the last line
// needs no end; empty lines before the header and after the last respondent
// are ignored, an empty line between respondents is an error (a lost
// respondent should not go unnoticed).
//
// Encodings. UTF-8 or UTF-16 (LE or BE) with a byte-order mark; without one,
// the encoding the user names (TableOptions::encoding: UTF-8, CP932 or
// Latin-1), else UTF-8 when the bytes are valid UTF-8 and CP932 (Windows
// Shift-JIS) when they are not. A guess is never made silently on doubtful
// bytes: a file that is UTF-8 but for a few bytes is refused with the line and
// byte and the advice to name the encoding, and bytes that do not decode are
// judged by io::decoding_finding (refused behind a mark or on the guess, read
// as U+FFFD with a warning when the user named the encoding, a NUL always
// refused); CP932 text that reads oddly (io::check_cp932) gets a warning
// unless CP932 was named. Everything inside is UTF-8.
//
// Codes. A field of an item is an integer code (a whole number written "4.0",
// as pandas writes a column with missing answers, is 4), or missing: empty,
// "NA" (what R writes), or one of the codes the user lists as missing (say
// -9 and 99).
// An item may instead hold TRUE and FALSE (True/False, true/false: what R and
// pandas write for logicals): codes 1 and 0. Other texts ("N/A", ".", "3.5")
// are errors that name the line, the item and the text, so a stray label is
// never silently taken as missing. Each item's categories are its observed
// codes in increasing order, numbered 1..K; the code of every category is kept
// for the outputs. Negative codes are codes too; ones standing apart below
// the others (-9 beside 1..5: a missing-value code left in?) get a warning.
//
// Continuous columns. TableOptions::continuous names columns (among the
// items asked for) that hold measurements rather than codes: an age, a
// reaction time, a sum score. Never guessed: a column is continuous only when
// named. Its field is any finite number ("41", "-0.5", "1e3"), or missing as
// an item's answer is (empty, "NA", one of the missing codes); anything else
// ("Inf", "TRUE", "abc") is an error that names the line, the column and the
// text. A continuous column with fewer than 2 distinct values is skipped as an
// item with one code is.
//
// Columns. By default every column is an item. TableOptions::id_column names a
// column of respondent identifiers (any text, never parsed); a first column
// without a name (as R's write.csv writes its row names) is taken as that
// column when none is named. TableOptions::items picks the items by name:
// "A1,A3,N1" and ranges "A1-A5" (the columns from A1 to A5 in the header,
// both included; a range written against the header's order, "A5-A1", and an
// empty name between commas are refused, since neither says what was meant);
// the items come in the order the selection gives them (a range in the
// header's order), a column named twice in its first place. Positions ("3-7")
// are not accepted: item names that are numbers are common, and a name
// outlives a reordering of the columns.
// Columns that are no items are never parsed.
//
// Pairs. Every pair (i, j), i < j, of the items asked for in their order,
// with its index in that list; respondents who answered both items form the
// pair's data (pairwise deletion). A pair with an item that is not usable is
// skipped. See list_pairs and build_pair.
#pragma once

#include "app/data_file.hpp"
#include "io/text_codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace polychoric::matrix {

// Why a table cannot be used. what() is one line, as InputError's: the file,
// the 1-based line where one applies, and what was expected there.
class ItemsError : public InputError {
public:
    enum class Kind {
        Unreadable,        // cannot be opened or read, not a regular file, or over the size limit
        Empty,             // no header line
        NoRespondents,     // a header and nothing after it
        TooManyColumns,    // more header fields than TableLimits::max_columns
        BadQuote,          // a quoted field that never ends, or text after its closing quote
        UnnamedColumn,     // an item with an empty name in the header
        DuplicateName,     // two columns of one name, where the name is used
        UnknownName,       // a name in the selection or the id column that the header lacks
        BadSelection,      // a selection that names no item, or the id column as an item
        Ragged,            // a line with more or fewer fields than the header
        BlankLine,         // an empty line between respondents
        NotInteger,        // an item's field that is no integer (or out of int's range) and not missing,
                           // or a continuous column's that is no finite number
        BadEncoding,       // bytes that are not text of the encoding taken (see "Encodings")
        TooFewItems,       // fewer than 2 usable items
        LineTooLong,       // a line over TableLimits::max_line_bytes
        NameTooLong,       // an item's name over TableLimits::max_name_chars
        TooManyItems,      // more items asked for than TableLimits::max_items
    };

    ItemsError(Kind kind, std::string file, int line, const std::string& what, int column = 0,
               std::string item = {});

    Kind kind() const { return kind_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }  // 0 when the problem belongs to no one line
    // The 1-based column of the header and the item's name, when the problem
    // is one item's (a code that is no integer, a column without a name); 0
    // and empty otherwise.
    int column() const { return column_; }
    const std::string& item() const { return item_; }
    // What is wrong, without the file and the line.
    const std::string& problem() const { return problem_; }

private:
    Kind kind_;
    std::string file_;
    int line_;
    std::string problem_;
    int column_;
    std::string item_;
};

struct TableOptions {
    std::vector<int> missing_codes;  // codes that mean "no answer", besides empty and NA
    std::string items;               // selection, "A1-A5,N1"; empty: every column but the id column
    std::string id_column;           // column of respondent identifiers, skipped; empty: none
    char separator = 0;              // ',', ';' or '\t' to force one; 0: by extension or sniffing
    // The encoding of a file without a byte-order mark; none: UTF-8 or CP932 by the bytes.
    std::optional<io::TextEncoding> encoding;
    // Columns that are continuous, by name; none: every item holds codes.
    std::vector<std::string> continuous;
};

// Bounds checked before the allocations they govern, far beyond any
// questionnaire: what they stop is a file that is no questionnaire (a
// gigabyte of one name went on to outputs of gigabytes and a heatmap that
// took minutes). Tests lower them.
struct TableLimits {
    std::uint64_t max_file_bytes = std::uint64_t{1} << 30;
    int max_columns = 10000;
    // Different codes of one item; an item with more is skipped (an age or an
    // identifier column left in by mistake, not a rating). At most 254.
    int max_categories = 50;
    // A line as UTF-8, its end excluded: a header of 10000 names of 400 bytes.
    std::size_t max_line_bytes = std::size_t{4} << 20;
    // An item's name, in characters: room for a whole question as its name.
    int max_name_chars = 1000;
    // Items asked for: 1,999,000 pairs, some 55 core-hours at 0.1 s a pair.
    int max_items = 2000;
    // Fewer usable items than this are an error (TooFewItems); a caller that
    // judges the items itself (one pair) asks for 0.
    int min_usable_items = 2;
};

// One item asked for. It is usable with at least 2 different observed codes;
// one that is not (a constant item, an empty one, one with too many codes)
// keeps its place, without categories, so that every output has its row and
// column, and every pair with it is skipped.
struct Item {
    std::string name;  // UTF-8
    int column = 0;    // 0-based position in the header
    std::string skipped;  // empty when usable; else why not ("only one observed code (3)")
    std::vector<int> codes;  // codes[k - 1] is the code of category k, increasing
    // category[r]: 1..K for respondent r (file order), 0 when missing.
    std::vector<std::uint8_t> category;
    int answered = 0;  // respondents with a category (a value, for a continuous column)
    // A continuous column: no codes or categories, values[r] for respondent r
    // (NaN when missing).
    bool continuous = false;
    std::vector<double> values;

    bool usable() const { return skipped.empty(); }
    // Whether respondent r answered (has a category or a value).
    bool answered_by(std::size_t r) const;
    int K() const { return static_cast<int>(codes.size()); }
    int category_of(int code) const;  // 1..K, 0 for a code never observed
};

struct ItemsTable {
    std::string file;  // the name messages give the file
    char separator = ',';
    io::TextEncoding encoding = io::TextEncoding::Utf8;
    int respondents = 0;
    std::vector<Item> items;  // the items asked for, in the order asked for, usable or not
    // Findings to show the user, one line each. notes: what was done (a code map
    // that is not exactly 1..K, the column taken as identifiers); warnings:
    // items left out ("A5: skipped: only one observed code (3)").
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
};

// Reads and checks the whole table; ItemsError for a table that cannot be
// used. The overload taking a DataFile reads from memory; its name decides the
// separator by extension.
ItemsTable read_items_table(const std::string& path, const TableOptions& options = {},
                            const TableLimits& limits = {});
ItemsTable read_items_table(const DataFile& file, const TableOptions& options = {}, const TableLimits& limits = {});

// "-9,99" to {-9, 99}; blanks around the codes allowed; "" gives none.
// std::invalid_argument naming the piece that is no integer.
std::vector<int> parse_code_list(std::string_view text);

// The names and ranges of a selection, "A1, A3-A5" to "A1" and "A3-A5",
// blanks around them dropped. std::invalid_argument for an empty piece (two
// commas in a row, or one at either end) or for no piece at all.
std::vector<std::string_view> selection_pieces(std::string_view text);

// Fewest respondents answering both items for a pair to be estimated. With 10
// answers the sampling sd of a correlation is about 1/sqrt(N - 1) = 0.33, so a
// 95% interval spans most of (-1, 1) whatever the data; and a pair of
// 5-category items already has 9 parameters. Below that a run costs as much as
// any other and says nothing.
inline constexpr int kMinJointAnswers = 10;

struct ItemPair {
    int index = 0;  // position in the list; later stages derive random streams from it
    int i = 0;      // positions in ItemsTable::items, i < j
    int j = 0;
    int joint = 0;  // respondents who answered both
    // Empty when the pair is estimated; else why not. Also in PairList::warnings,
    // except for pairs of an item that is not usable (the table's warnings name the item).
    std::string skipped;
};

struct PairList {
    std::vector<ItemPair> pairs;  // (0,1), (0,2), ..., (1,2), ...: every pair, skipped ones included
    std::vector<std::string> warnings;
};

// Skipped pairs keep their place, so a pair's index (and its random streams)
// depends only on which items were asked for, not on anyone's answers.
PairList list_pairs(const ItemsTable& table, int min_joint = kMinJointAnswers);

// How a pair's categories are numbered.
enum class PairCategories {
    // The categories observed among the pair's respondents, renumbered 1..K'
    // per item: no empty category anywhere, so no threshold without data.
    // Merging an empty category changes nothing else in the likelihood; notes
    // say where it happened.
    Compact,
    // The item's own categories 1..K. An empty lowest or highest category is a
    // problem (its outer threshold has no bound), as in the single-pair
    // program; an empty inner one is a note.
    Keep,
};

// One pair's data, ready for the sampler. A continuous side has values and
// no categories (K 0, no codes).
struct PairData {
    int index = 0;
    int i = 0;
    int j = 0;
    int N = 0;
    int Kx = 0;
    int Ky = 0;
    std::vector<int> X;        // 1-based categories of item i, N of them
    std::vector<int> Y;        // of item j
    bool x_continuous = false;
    bool y_continuous = false;
    std::vector<double> x_values;  // item i's values, N of them, when it is continuous (X empty then)
    std::vector<double> y_values;
    std::vector<int> x_codes;  // x_codes[k - 1]: the item's code of the pair's category k
    std::vector<int> y_codes;
    std::vector<std::string> notes;
    std::string problem;  // not empty: the pair cannot be estimated, and why (one line)
};

PairData build_pair(const ItemsTable& table, const ItemPair& pair, PairCategories numbering = PairCategories::Compact);

// A field of a CSV (or TSV) line as this reader reads it back: quoted, with
// its quotes doubled, when it holds the separator, a quote or a line end, or
// starts or ends with a blank (which the reader drops); as it is otherwise.
std::string csv_field(const std::string& text, char separator = ',');

// How every message names a pair: "pair 3 (q1, q2)", the item names made fit
// for one line (bytes that are not UTF-8 as U+FFFD, control characters as
// io::printable makes them).
std::string pair_label(int index, std::string_view x_name, std::string_view y_name);

}  // namespace polychoric::matrix
