// libFuzzer target: any bytes as a small contingency table, through the
// maximum-likelihood fit, its normality test and both of its reports. The
// analysis must answer every table without an exception, a crash or undefined
// behaviour, and a converged fit's test must give every figure as a finite
// number or say in test_message why it cannot.
//
// Layout of the bytes: Kx = 2 + byte 0 % 9, Ky = 2 + byte 1 % 9 (2 to 10
// categories each), then one byte per cell, row after row; a cell byte v
// below 200 is the count v, from 200 up it is (v - 199) * 1000, so that
// tables of a few observations and of tens of thousands both occur. Missing
// bytes are empty cells.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "ml/ml_report.hpp"
#include "ml/polychoric_ml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    polychoric::ml::Table table;
    table.Kx = 2 + data[0] % 9;
    table.Ky = 2 + data[1] % 9;
    const std::size_t cells = static_cast<std::size_t>(table.Kx) * static_cast<std::size_t>(table.Ky);
    table.counts.assign(cells, 0);
    for (std::size_t c = 0; c < cells && c + 2 < size; ++c) {
        const int v = data[c + 2];
        table.counts[c] = v < 200 ? v : (v - 199) * 1000;
    }

    const polychoric::ml::MlResult r = polychoric::ml::fit(table);
    if (r.status == polychoric::ml::Status::Converged && r.test) {
        const auto& t = *r.test;
        const bool whole = std::isfinite(t.G2) && std::isfinite(t.X2) && std::isfinite(t.p_G2) && std::isfinite(t.p_X2);
        if (whole == !r.test_message.empty() || t.df <= 0) {
            std::abort();  // a figure missing without a word, or a word without a missing figure
        }
        if (whole && (t.p_G2 < 0.0 || t.p_G2 > 1.0 || t.p_X2 < 0.0 || t.p_X2 > 1.0)) {
            std::abort();
        }
    }
    if (!r.test && r.test_message.empty()) {
        std::abort();  // no test and no reason
    }
    const std::string text = polychoric::ml::ml_text(r);
    const std::string line = polychoric::ml::ml_line(r);
    const std::string json = polychoric::ml::ml_json(r).dump();
    (void)text;
    (void)line;
    (void)json;
    return 0;
}
