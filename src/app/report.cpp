/*
 * Builds the report in memory as a list of UTF-8 lines. Every method that adds content goes
 * through line(), so an entry stays one line whatever text it was given, and the order of the
 * calls is the order of the report. Numbers become text here, with five decimals for estimates and
 * the general format for the bandwidth and the mode. bytes() joins the lines without changing
 * them, so it can be called at any point.
 */
#include "app/report.hpp"

#include "io/text_codec.hpp"
#include "numerics/number_format.hpp"

#include <cstdio>

namespace polychoric {

namespace {

// The index and its colon are padded as one field of seven, so the codes line up: i = 3, x = 2, y
// = 5 gives four blanks, "3: ", then 2 and 5 each right-aligned in five columns.
std::string observation_line(int i, int x, int y)
{
    const std::string index = std::to_string(i) + ": ";
    // printf's widths pad on the left and never cut.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%7s%5d%5d", index.c_str(), x, y);
    return buf;
}

}  // namespace

void ReportWriter::line(std::string text)
{
    // A path may hold a line break on some systems; the report keeps one line
    // per entry all the same.
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = '?';
        }
    }
    lines_.push_back(std::move(text));
}

void ReportWriter::opening(std::string_view input_path)
{
    line("Input Data File = " + std::string(input_path));
    line("");
}

void ReportWriter::data_error(int errorCount, std::string_view text)
{
    line("Data error." + std::to_string(errorCount));
    line("             <" + std::string(text) + ">");
}

void ReportWriter::data_section(int Kx, int Ky, std::string_view xName, std::string_view yName,
                                std::span<const int> X, std::span<const int> Y, double correlation)
{
    line("");
    line("Kx = " + std::to_string(Kx));
    line("Ky = " + std::to_string(Ky));
    line("");
    line("Variable Names... " + std::string(xName) + ", " + std::string(yName));
    line("");
    line("Data...");
    const std::size_t N = X.size() < Y.size() ? X.size() : Y.size();
    // With N = 25 this prints 0 to 9 and 16 to 24; up to N = 19 it prints every observation. The
    // test adds to i instead of subtracting from N because N is unsigned and N - 10 would wrap
    // around for a smaller N.
    for (std::size_t i = 0; i < N; ++i) {
        // The last nine, not ten: i must be above N - 10.
        if (i < 10 || i + 10 > N) {
            line(observation_line(static_cast<int>(i), X[i], Y[i]));
        }
    }
    line("");
    line("Correlation coefficient = " + cmmn::format_fixed(correlation, 5));
}

void ReportWriter::summary_block(const std::string& title, const PosteriorSummary& s)
{
    line("");
    line(title);
    line("mean = " + cmmn::format_fixed(s.mean, 5));
    line("Q1 = " + cmmn::format_fixed(s.q1, 5) + "   Med = " + cmmn::format_fixed(s.median, 5) + "   Q3 = " + cmmn::format_fixed(s.q3, 5));
    line("95% CI = [" + cmmn::format_fixed(s.lower, 5) + ", " + cmmn::format_fixed(s.upper, 5) + "]");
}

void ReportWriter::posterior_summaries(const PosteriorSummary& rho, std::span<const PosteriorSummary> Cx,
                                       std::span<const PosteriorSummary> Cy)
{
    summary_block("rho...", rho);
    for (std::size_t k = 0; k < Cx.size(); ++k) {
        summary_block("Cx[" + std::to_string(k) + "]...", Cx[k]);
    }
    for (std::size_t h = 0; h < Cy.size(); ++h) {
        summary_block("Cy[" + std::to_string(h) + "]...", Cy[h]);
    }
}

void ReportWriter::posterior_bandwidth(double kw)
{
    line("");
    line("GraphRho was called with kw = " + cmmn::format_general(kw));
}

void ReportWriter::posterior_mode(double rhoMap) { line("Rho_MAP = " + cmmn::format_general(rhoMap)); }

void ReportWriter::stopped_by_user(Stage stage)
{
    const char* when = stage == Stage::Adaptive ? "during the adaptive stage"
                       : stage == Stage::Main   ? "during the main run"
                                                : "after the main run";
    line("");
    line(std::string("The run was stopped by the user ") + when + ".");
}

std::string ReportWriter::bytes() const
{
    std::string text;
    for (const std::string& l : lines_) {
        // line() has replaced every CR and LF, so the only line ends are those added here.
        text += l;
        text += "\r\n";
    }
    return io::encode_cp932(text);
}

}  // namespace polychoric
