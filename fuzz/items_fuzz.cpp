// libFuzzer target: any bytes as a respondents-by-items table, through the
// reader, the pair list and each pair's data in both numberings. A table may
// be refused (ItemsError); it must never crash, hang, read out of bounds or
// take unbounded memory.
//
// Byte 0 says how the rest is read: bits 0-1 the encoding named (none,
// UTF-8, CP932, Latin-1), bits 2-3 the separator (by the file's name and
// its bytes, comma, semicolon, tab), bit 4 the name (items.csv or
// items.txt, which sniffs among more separators), bit 5 missing codes -9
// and 99, bit 6 a selection of the items "A-C" and "D". The limits are lowered so
// that every input runs in milliseconds; what they guard is the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "matrix/items_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace polychoric;
    if (size < 1) {
        return 0;
    }
    const std::uint8_t how = data[0];
    matrix::TableOptions options;
    const std::optional<io::TextEncoding> encodings[] = {std::nullopt, io::TextEncoding::Utf8, io::TextEncoding::Cp932,
                                                         io::TextEncoding::Latin1};
    options.encoding = encodings[how & 3];
    const char separators[] = {0, ',', ';', '\t'};
    options.separator = separators[(how >> 2) & 3];
    if ((how >> 5) & 1) {
        options.missing_codes = {-9, 99};
    }
    if ((how >> 6) & 1) {
        options.items = "A-C,D";
    }
    matrix::TableLimits limits;
    limits.max_columns = 256;
    limits.max_items = 40;
    limits.max_line_bytes = 4096;
    limits.max_name_chars = 64;
    const DataFile file{(how >> 4) & 1 ? "items.txt" : "items.csv",
                        std::string(reinterpret_cast<const char*>(data) + 1, size - 1)};
    try {
        const matrix::ItemsTable table = matrix::read_items_table(file, options, limits);
        const matrix::PairList pairs = matrix::list_pairs(table);
        for (const matrix::ItemPair& pair : pairs.pairs) {
            const matrix::PairData compact = matrix::build_pair(table, pair);
            const matrix::PairData kept = matrix::build_pair(table, pair, matrix::PairCategories::Keep);
            if (compact.problem.empty() && (compact.X.size() != compact.Y.size() || compact.N != pair.joint)) {
                __builtin_trap();  // a pair's data must be its joint answers
            }
            (void)kept;
        }
    } catch (const matrix::ItemsError&) {
        // a refused table is a fine outcome
    }
    return 0;
}
