// The Python interface: thin conversions between Python values and the
// core's types. The computing runs with the GIL released, so other Python
// threads go on meanwhile; nothing here writes to a C stream or ends the
// process: errors reach Python as exceptions (pybind11 turns
// std::invalid_argument into ValueError).
#include "ml/polychoric_ml.hpp"
#include "ml/table_likelihood.hpp"
#include "numerics/bivariate_normal.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <vector>

namespace py = pybind11;
using namespace py::literals;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// h, k and rho already broadcast to one shape by the Python wrapper.
Doubles bvn_cdf(const Doubles& h, const Doubles& k, const Doubles& rho)
{
    if (h.size() != k.size() || h.size() != rho.size()) {
        throw std::invalid_argument("bvn_cdf: h, k and rho must have the same number of values");
    }
    Doubles out(h.request().shape);
    const double* hp = h.data();
    const double* kp = k.data();
    const double* rp = rho.data();
    double* op = out.mutable_data();
    const py::ssize_t n = h.size();
    {
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i) {
            op[i] = cmmn::bvn_cdf(hp[i], kp[i], rp[i]);
        }
    }
    return out;
}

py::dict ml_table(const py::array_t<int, py::array::c_style>& table)
{
    // The Python wrapper has checked the counts: a 2-D array of whole numbers 0 or more.
    if (table.ndim() != 2) {
        throw std::invalid_argument("ml_table: the table must be 2-dimensional");
    }
    polychoric::ml::Table t;
    t.Kx = static_cast<int>(table.shape(0));
    t.Ky = static_cast<int>(table.shape(1));
    t.counts.assign(table.data(), table.data() + table.size());

    polychoric::ml::MlResult r;
    {
        py::gil_scoped_release release;
        r = polychoric::ml::fit(t);
    }
    if (r.status == polychoric::ml::Status::Invalid) {
        throw std::invalid_argument("ml_table: " + r.message);
    }
    // The names of the "ml" object of the programs' JSON document; NaN where
    // a number is not available.
    py::object test = py::none();
    if (r.test) {
        test = py::dict("G2"_a = r.test->G2, "X2"_a = r.test->X2, "df"_a = r.test->df, "p_G2"_a = r.test->p_G2,
                        "p_X2"_a = r.test->p_X2);
    }
    py::dict twostep("rho"_a = r.twostep.rho, "se"_a = r.twostep.se_rho, "thresholds_x"_a = r.twostep.a,
                     "thresholds_y"_a = r.twostep.b,
                     "status"_a = polychoric::ml::status_name(r.twostep.status), "message"_a = r.twostep.message);
    return py::dict("rho"_a = r.rho, "se"_a = r.se_rho, "thresholds_x"_a = r.a, "se_x"_a = r.se_a,
                    "thresholds_y"_a = r.b, "se_y"_a = r.se_b, "loglik"_a = r.loglik,
                    "gradient_norm"_a = r.gradient_norm, "iterations"_a = r.iterations,
                    "status"_a = polychoric::ml::status_name(r.status), "message"_a = r.message,
                    "twostep"_a = twostep, "test"_a = test,
                    "test_message"_a = r.test_message.empty() ? py::object(py::none()) : py::str(r.test_message));
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The C++ core of the polychoric programs (use the functions of the polychoric package)";
    m.def("bvn_cdf", &bvn_cdf, "h"_a, "k"_a, "rho"_a);
    m.def("ml_table", &ml_table, "table"_a);
}
