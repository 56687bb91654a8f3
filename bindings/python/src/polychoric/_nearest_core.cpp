// polychoric._core.nearest_correlation: the API's nearest correlation matrix
// over numpy arrays (row after row, as C order keeps them). The routine runs
// with the GIL released; between its iterations the GIL is taken for a
// moment to look at Python's signals, so that Ctrl-C stops it with
// KeyboardInterrupt.
#include "_nearest_core.hpp"

#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <string>
#include <vector>

#include "api/nearest.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace {

namespace api = polychoric::api;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::array_t<double> square(const std::vector<double>& v, int n)
{
    py::array_t<double> out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(n)});
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// x and weights: 2-D arrays of floats (the Python wrapper has made them so),
// weights None for all ones.
py::dict nearest_correlation(const Doubles& x, const std::optional<Doubles>& weights, double min_eigenvalue,
                             double tolerance, int max_iterations)
{
    if (x.ndim() != 2 || (weights && weights->ndim() != 2)) {
        throw std::invalid_argument("nearest_correlation: expected 2-D arrays");
    }
    api::NearestInput in;
    in.rows = static_cast<int>(x.shape(0));
    in.cols = static_cast<int>(x.shape(1));
    in.values.assign(x.data(), x.data() + x.size());
    if (weights) {
        in.weight_rows = static_cast<int>(weights->shape(0));
        in.weight_cols = static_cast<int>(weights->shape(1));
        in.weights.assign(weights->data(), weights->data() + weights->size());
    }
    in.min_eigenvalue = min_eigenvalue;
    in.tolerance = tolerance;
    in.max_iterations = max_iterations;
    api::NearestResult r;
    {
        py::gil_scoped_release release;
        r = api::nearest_correlation(in, [](const api::Progress&) {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
        });
    }
    return py::dict("matrix"_a = square(r.matrix, r.n), "dual"_a = square(r.dual, r.n), "d"_a = r.dual_diagonal,
                    "method"_a = r.method, "iterations"_a = r.iterations, "converged"_a = r.converged,
                    "complementarity"_a = r.complementarity, "dual_infeasibility"_a = r.dual_infeasibility,
                    "weight_scale"_a = r.weight_scale, "smallest_eigenvalue"_a = r.smallest_eigenvalue,
                    "distance"_a = r.distance, "primal_residual"_a = r.primal_residual,
                    "dual_residual"_a = r.dual_residual);
}

}  // namespace

void register_nearest(py::module_& m)
{
    m.def("nearest_correlation", &nearest_correlation, "x"_a, "weights"_a, "min_eigenvalue"_a, "tolerance"_a,
          "max_iterations"_a);
}
