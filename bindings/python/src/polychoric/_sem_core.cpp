// The Python interface of the SEM statistics (_sem.py): the codes in, numpy
// arrays and lists out. The computing runs with the GIL released; the run's
// Wait events take it to look at Ctrl-C, which stops the run as a
// KeyboardInterrupt. The library's errors are translated by the module's
// translator (_core.cpp): InputError is a ValueError.
#include "_sem_core.hpp"

#include "api/sem.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace py::literals;

namespace {

namespace api = polychoric::api;

using Codes = py::array_t<int, py::array::c_style | py::array::forcecast>;

py::array_t<double> square(const std::vector<double>& values, std::size_t n)
{
    const auto k = static_cast<py::ssize_t>(n);
    py::array_t<double> out({k, k});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// codes: respondents x items, missing (a code nobody gave, as _core.items_codes
// chose it) for no answer.
py::dict run_sem(const std::vector<std::string>& names, const Codes& codes, int missing, int threads)
{
    if (codes.ndim() != 2 || codes.shape(1) != static_cast<py::ssize_t>(names.size())) {
        throw std::invalid_argument("run_sem: expected a 2-D array of codes with one column per name");
    }
    api::ItemsInput in;
    in.names = names;
    in.respondents = static_cast<int>(codes.shape(0));
    in.codes.assign(codes.data(), codes.data() + codes.size());
    in.missing = missing;
    api::SemSettings settings;
    settings.threads = threads;
    api::SemResult r;
    {
        py::gil_scoped_release release;
        r = api::run_sem(in, settings, [](const api::Progress&) {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
        });
    }
    py::array_t<double> gamma = square(r.gamma, r.dimension());
    std::vector<double>().swap(r.gamma);
    return py::dict("items"_a = r.items, "N"_a = r.N, "empty"_a = r.empty, "thresholds"_a = r.thresholds,
                    "threshold_names"_a = r.threshold_names, "threshold_item"_a = r.threshold_item,
                    "correlations"_a = square(r.correlations, r.items.size()), "joint"_a = r.joint,
                    "names"_a = r.names, "gamma"_a = gamma, "wls_v"_a = r.wls_v, "notes"_a = r.notes);
}

}  // namespace

void register_sem(py::module_& m)
{
    m.def("run_sem", &run_sem, "names"_a, "codes"_a, "missing"_a, "threads"_a);
}
