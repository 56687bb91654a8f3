#include "api/progress_line.hpp"

#include <algorithm>
#include <cstdio>

namespace polychoric::api {

namespace {

// printf's %.0f: the figures round half to even, as everywhere else.
std::string whole(double x)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
}

}  // namespace

ProgressLine::ProgressLine(std::string who, bool live, bool walk, int chains)
    : who_(std::move(who)), live_(live), walk_(walk)
{
    for (int c = 0; c < chains; ++c) {
        chains_[c] = {0, 0.0};
    }
}

std::string ProgressLine::update(const Progress& p, double seconds)
{
    double share = p.total > 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : 1.0;
    std::string label;
    std::string text;
    switch (p.stage) {
    case Stage::Wait:
        return {};
    case Stage::Pairs:
        label = "pairs";
        text = std::to_string(p.done) + " of " + std::to_string(p.total) + " pairs (" + whole(100 * share) + "%)";
        break;
    case Stage::Adaptive:
        label = "adaptive stage, trial " + std::to_string(p.round + 1);
        text = label + ": " + whole(100 * share) + "%";
        break;
    case Stage::Chains: {
        // The chains run side by side and may be in different rounds: the
        // line follows the last of them, a chain already past it counting whole.
        chains_[p.chain] = {p.round, share};
        int round = chains_.begin()->second.first;
        for (const auto& [chain, state] : chains_) {
            round = std::min(round, state.first);
        }
        double sum = 0.0;
        for (const auto& [chain, state] : chains_) {
            sum += state.first > round ? 1.0 : state.second;
        }
        share = sum / static_cast<double>(chains_.size());
        label = walk_ || round == 1 ? "chains"
                : round == 0        ? "burn-in"
                                    : "chains, extension " + std::to_string(round - 1);
        text = label + ": " + whole(100 * share) + "%";
        break;
    }
    case Stage::Ml:
        label = text = "maximum likelihood: done";
        break;
    }
    if (text == text_) {
        return {};
    }
    const std::string line = who_ + ": " + text + ", " + whole(seconds) + " s";
    if (live_) {
        if (shown_ >= 0.0 && seconds - shown_ < 0.1 && p.done != p.total) {
            return {};
        }
        text_ = text;
        shown_ = seconds;
        // Blanks over what a longer line before left.
        std::string out = "\r" + line;
        if (line.size() < width_) {
            out.append(width_ - line.size(), ' ');
        }
        width_ = line.size();
        return out;
    }
    // A trial of the adaptive stage is one step, whatever its share.
    const std::pair<std::string, int> step{label, p.stage == Stage::Adaptive ? 0 : static_cast<int>(10 * share)};
    if (step == step_) {
        return {};
    }
    step_ = step;
    text_ = text;
    return line + "\n";
}

std::string ProgressLine::finish() const { return live_ && !text_.empty() ? "\n" : ""; }

}  // namespace polychoric::api
