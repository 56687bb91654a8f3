// The results report: what a run read and what it estimated. The one place
// where the report's lines and their number formats are decided.
//
// The writer only collects lines; whoever owns the report file saves bytes()
// (CP932, no byte-order mark, CR LF after every line) when the run is done.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace polychoric {

// One parameter's pooled draws in the report.
struct PosteriorSummary {
    double mean;
    double q1;
    double median;
    double q3;
    double lower;  // bounds of the central 95% interval
    double upper;
};

class ReportWriter {
public:
    // "Input Data File = <path>", then an empty line.
    void opening(std::string_view input_path);

    // The two lines of the errorCount-th wrong observation; line is the
    // observation's line exactly as read, leading blanks and all.
    void data_error(int errorCount, std::string_view line);

    // Counts, names, the first ten and last nine observations, and the
    // product-moment correlation of the codes.
    void data_section(int Kx, int Ky, std::string_view xName, std::string_view yName, std::span<const int> X,
                      std::span<const int> Y, double correlation);

    // One block for rho, then one per row threshold, then one per column
    // threshold, each titled with its 0-based index.
    void posterior_summaries(const PosteriorSummary& rho, std::span<const PosteriorSummary> Cx,
                             std::span<const PosteriorSummary> Cy);

    // The posterior window's lines: the bandwidth before the density is
    // estimated, its mode after.
    void posterior_bandwidth(double kw);
    void posterior_mode(double rhoMap);

    // Where a run stopped by its user was: the report's last line says so,
    // after an empty line, so that a partial report is not taken for a whole one.
    enum class Stage { Adaptive, Main, AfterMain };
    void stopped_by_user(Stage stage);

    const std::vector<std::string>& lines() const { return lines_; }

    // The report as it goes to disk.
    std::string bytes() const;

private:
    void line(std::string text);
    void summary_block(const std::string& title, const PosteriorSummary& s);

    std::vector<std::string> lines_;  // UTF-8, without line ends
};

}  // namespace polychoric
