/*
 * Turns the SEM statistics into file contents in memory: two CSV texts, a binary NPY matrix and a
 * JSON document that says how to read that matrix. sem_files gathers them as pairs of name and
 * content; nothing here touches the disk. The files are tied together by position: a threshold's
 * item number in the CSV equals its th_idx in the JSON, and the JSON's names label Gamma's rows
 * and columns.
 */
#include "sem/sem_files.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "numerics/json_number.hpp"
#include "numerics/number_format.hpp"

namespace polychoric::sem {

namespace {

using nlohmann::json;

// As the matrix program's other CSV files: Excel reads UTF-8 item names only
// after a byte-order mark.
constexpr const char* kBom = "\xEF\xBB\xBF";
// Named once because the JSON points readers to this file; the other names are spelled out in both
// sem_file_names and sem_files and must match.
constexpr const char* kGammaFile = "sem_gamma.npy";

json numbers_or_null(const std::vector<double>& v)
{
    // Starts as an array so that an empty vector gives [] and not null.
    json out = json::array();
    for (const double x : v) {
        out.push_back(cmmn::number_or_null(x));
    }
    return out;
}

}  // namespace

std::vector<std::string> sem_file_names()
{
    return {"sem_thresholds.csv", "sem_correlations.csv", kGammaFile, "sem.json"};
}

std::string thresholds_csv(const SemStatistics& st)
{
    std::string out = kBom;
    out += "name,item,th_idx,threshold,value\n";
    std::size_t number = 0;  // of the threshold within its item
    for (std::size_t t = 0; t < st.thresholds(); ++t) {
        const auto j = static_cast<std::size_t>(st.threshold_item[t]);
        // Restarts at 1 when the item changes, which relies on an item's thresholds being
        // adjacent: items 0, 0, 1 are numbered 1, 2, 1.
        number = t > 0 && st.threshold_item[t - 1] == st.threshold_item[t] ? number + 1 : 1;
        out += matrix::csv_field(st.names[t]) + "," + matrix::csv_field(st.items[j].name) + "," +
               std::to_string(j + 1) + "," + std::to_string(number) + "," +
               cmmn::shortest_or_empty(st.estimates[t]) + "\n";
    }
    return out;
}

std::string correlations_csv(const SemStatistics& st)
{
    const std::vector<std::vector<double>> m = st.correlations();
    std::string out = kBom;
    // Each name brings its own leading comma, so the corner cell above the row names stays empty.
    for (const SemItem& item : st.items) {
        out += "," + matrix::csv_field(item.name);
    }
    out += "\n";
    for (std::size_t a = 0; a < m.size(); ++a) {
        out += matrix::csv_field(st.items[a].name);
        for (const double v : m[a]) {
            out += "," + cmmn::shortest_or_empty(v);
        }
        out += "\n";
    }
    return out;
}

std::string sem_json(const SemStatistics& st)
{
    json items = json::array();
    for (const SemItem& item : st.items) {
        items.push_back({{"name", item.name},
                         {"answered", item.answered},
                         {"categories", item.counts.size()},
                         {"counts", item.counts},
                         {"thresholds", numbers_or_null(item.thresholds)}});
    }
    json pairs = json::array();
    for (const SemPair& p : st.pairs) {
        // p.i and p.j are positions in st.items, written out as names; a pair without a problem
        // gets null, not an empty text.
        pairs.push_back({{"items",
                          {st.items[static_cast<std::size_t>(p.i)].name, st.items[static_cast<std::size_t>(p.j)].name}},
                         {"N", p.joint},
                         {"rho", cmmn::number_or_null(p.rho)},
                         {"problem", p.problem.empty() ? json(nullptr) : json(p.problem)}});
    }
    std::vector<int> th_idx;
    for (const int j : st.threshold_item) {
        th_idx.push_back(j + 1);
    }
    // The library's default object sorts its keys, so the file lists them alphabetically, not in
    // the order given here. An empty gamma is written as null.
    const json doc = {
        {"program", "polychoric-matrix"},
        {"statistics",
         "two-step estimates for structural equation models: each item's thresholds from everyone who answered "
         "it, each pair's correlation by maximum likelihood with both items' thresholds held at those, from the "
         "respondents who answered both"},
        {"N", st.N},
        {"empty_respondents", st.empty},
        {"items", items},
        {"names", st.names},
        {"estimates", numbers_or_null(st.estimates)},
        {"th_idx", th_idx},
        {"pairs", pairs},
        {"gamma",
         st.gamma.empty() ? json(nullptr)
                          : json{{"file", kGammaFile},
                                 {"rows", st.dimension()},
                                 {"columns", st.dimension()},
                                 {"order", "names: thresholds item by item, then correlations column by column of "
                                           "the lower triangle (lavaan's order)"}}},
        {"problems", st.problems}};
    // Bytes in the names that are not valid UTF-8 become replacement characters; by default dump
    // would throw on them.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string npy_matrix(const std::vector<double>& values, std::size_t rows, std::size_t cols)
{
    // Checked first, since readers size the data by the shape in the header.
    if (values.size() != rows * cols) {
        throw std::invalid_argument("npy_matrix: " + std::to_string(values.size()) + " values for " +
                                    std::to_string(rows) + " x " + std::to_string(cols));
    }
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                         std::to_string(cols) + "), }";
    // The magic, the version and the header's length take 10 bytes; the
    // header is padded with blanks and ends in a line end so that the data
    // start on a multiple of 64 bytes, as numpy writes it.
    const std::size_t total = (10 + header.size() + 1 + 63) / 64 * 64;
    // For 3 x 3 the dictionary is 59 characters: total is (10 + 59 + 1 + 63) / 64 * 64 = 128, so
    // 58 blanks follow and the stored header length becomes 118.
    header.append(total - 10 - header.size() - 1, ' ');
    header += '\n';
    // The length is given because the last version byte is zero, where a C string would end.
    std::string out("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(header.size() & 0xFF);
    out += static_cast<char>((header.size() >> 8) & 0xFF);
    out += header;
    const std::size_t start = out.size();
    out.resize(start + values.size() * sizeof(double));
    static_assert(sizeof(double) == sizeof(std::uint64_t));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data() + start, values.data(), values.size() * sizeof(double));
    } else {
        for (std::size_t k = 0; k < values.size(); ++k) {
            const auto bits = std::bit_cast<std::uint64_t>(values[k]);
            // Byte b takes bits 8b to 8b + 7, which gives little-endian order whatever the
            // machine's own.
            for (int b = 0; b < 8; ++b) {
                out[start + k * 8 + static_cast<std::size_t>(b)] = static_cast<char>((bits >> (8 * b)) & 0xFF);
            }
        }
    }
    return out;
}

std::vector<matrix::OutputFile> sem_files(const SemStatistics& st)
{
    // Keep this order in step with sem_file_names.
    std::vector<matrix::OutputFile> files;
    files.push_back({"sem_thresholds.csv", thresholds_csv(st)});
    files.push_back({"sem_correlations.csv", correlations_csv(st)});
    files.push_back({kGammaFile, npy_matrix(st.gamma, st.dimension(), st.dimension())});
    files.push_back({"sem.json", sem_json(st)});
    return files;
}

}  // namespace polychoric::sem
