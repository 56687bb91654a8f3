#include "ml/ml_report.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "numerics/json_number.hpp"

namespace polychoric::ml {

namespace {

std::string text(const char* format, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string thresholds_line(const char* name, const std::vector<double>& t, const std::vector<double>& se)
{
    std::string out = text("ML thresholds of %s:", name);
    for (std::size_t i = 0; i < t.size(); ++i) {
        out += text(i == 0 ? " %.5f (SE %.5f)" : ", %.5f (SE %.5f)", t[i], se[i]);
    }
    return out + "\n";
}

nlohmann::json values(const std::vector<double>& v)
{
    nlohmann::json out = nlohmann::json::array();
    for (double x : v) {
        out.push_back(cmmn::number_or_null(x));
    }
    return out;
}

}  // namespace

std::string ml_line(const MlResult& r)
{
    switch (r.status) {
    case Status::Converged:
        // A test that was due but could not be completed is said here too;
        // a 2x2 table's missing test is no news.
        return text("ML rho = %.5f (SE %.5f)", r.rho, r.se_rho) +
               (r.test && !r.test_message.empty() ? "; normality test: " + r.test_message : std::string());
    case Status::Boundary:
        return "ML rho: " + r.message;
    case Status::NotConverged:
        return text("ML rho: the search did not converge (largest gradient component %.1e)", r.gradient_norm);
    case Status::Failed:
        return "ML rho: " + r.message;
    case Status::Invalid:
        break;
    }
    return "ML rho: no estimate (" + r.message + ")";
}

std::string ml_text(const MlResult& r)
{
    if (r.status == Status::Invalid) {
        return "ML: no estimate: " + r.message + "\n";
    }
    std::string out;
    if (r.status == Status::Converged) {
        out += text("ML rho = %.5f (SE %.5f), log-likelihood %.3f\n", r.rho, r.se_rho, r.loglik);
        out += thresholds_line("X", r.a, r.se_a);
        out += thresholds_line("Y", r.b, r.se_b);
    } else if (r.status == Status::NotConverged) {
        out += text("ML rho: no estimate; the search stopped at rho = %.5f, log-likelihood %.3f\n", r.rho, r.loglik);
    } else if (r.status == Status::Failed) {
        out += "ML rho: no estimate, " + r.message + "\n";
    } else {
        out += "ML rho: no estimate, the maximum is " + r.message + "\n";
    }
    if (r.twostep.status == Status::Converged) {
        out += text("Two-step rho = %.5f (SE %.5f), thresholds from the margins\n", r.twostep.rho, r.twostep.se_rho);
    } else {
        out += "Two-step rho: no estimate, " + r.twostep.message + "\n";
    }
    if (r.test) {
        const NormalityTest& t = *r.test;
        // A count in a cell the model gives almost no probability sends X2
        // far up: exponent form beyond a million.
        auto statistic = [](double v) {
            return std::isfinite(v) ? text(v < 1e6 ? "%.2f" : "%.3e", v) : std::string("not available");
        };
        auto p = [](double v) { return std::isfinite(v) ? text("%.2g", v) : std::string("not available"); };
        const bool none = !std::isfinite(t.G2) && !std::isfinite(t.X2) && !std::isfinite(t.p_G2) &&
                          !std::isfinite(t.p_X2);
        if (!none) {
            out += "Bivariate normality: G2 = " + statistic(t.G2) + ", X2 = " + statistic(t.X2) +
                   text(", df = %d, p = ", t.df) + p(t.p_G2) + " (G2), " + p(t.p_X2) + " (X2)\n";
        }
        if (!r.test_message.empty()) {
            out += text("Bivariate normality (df = %d): ", t.df) + r.test_message + "\n";
        }
    } else if (!r.test_message.empty()) {
        out += "Bivariate normality: " + r.test_message + "\n";
    } else if (r.status == Status::Converged) {
        out += "Bivariate normality: no test, a 2x2 table leaves no degrees of freedom (df = 0)\n";
    } else {
        out += "Bivariate normality: no test without an ML estimate\n";
    }
    if (r.status != Status::Boundary && r.status != Status::Failed) {
        out += r.message + "\n";
    }
    return out;
}

nlohmann::json ml_json(const MlResult& r)
{
    using nlohmann::json;
    json out;
    out["rho"] = cmmn::number_or_null(r.rho);
    out["se"] = cmmn::number_or_null(r.se_rho);
    out["thresholds_x"] = values(r.a);
    out["se_x"] = values(r.se_a);
    out["thresholds_y"] = values(r.b);
    out["se_y"] = values(r.se_b);
    out["loglik"] = cmmn::number_or_null(r.loglik);
    out["gradient_norm"] = cmmn::number_or_null(r.gradient_norm);
    out["iterations"] = r.iterations;
    out["status"] = status_name(r.status);
    out["message"] = r.message;
    out["twostep"] = {{"rho", cmmn::number_or_null(r.twostep.rho)}, {"se", cmmn::number_or_null(r.twostep.se_rho)},
                      {"thresholds_x", values(r.twostep.a)},        {"thresholds_y", values(r.twostep.b)},
                      {"status", status_name(r.twostep.status)},    {"message", r.twostep.message}};
    if (r.test) {
        out["test"] = {{"G2", cmmn::number_or_null(r.test->G2)},
                       {"X2", cmmn::number_or_null(r.test->X2)},
                       {"df", r.test->df},
                       {"p_G2", cmmn::number_or_null(r.test->p_G2)},
                       {"p_X2", cmmn::number_or_null(r.test->p_X2)}};
    } else {
        out["test"] = nullptr;
    }
    out["test_message"] = r.test_message.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.test_message);
    return out;
}

}  // namespace polychoric::ml
