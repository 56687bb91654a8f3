// The Python interface: thin conversions between Python values and the
// library's plain values (src/api alone). The computing runs with the GIL released, so other Python
// threads go on meanwhile; nothing here writes to a C stream or ends the
// process: errors reach Python as exceptions (pybind11 turns
// std::invalid_argument into ValueError; the library's own errors are
// translated below).
#include "_nearest_core.hpp"
#include "_sem_core.hpp"
#include "api/bvn.hpp"
#include "api/data.hpp"
#include "api/matrix.hpp"
#include "api/ml.hpp"
#include "api/pair.hpp"
#include "api/progress_line.hpp"
#include "api/test_faults.hpp"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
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
            op[i] = polychoric::api::bvn_cdf(hp[i], kp[i], rp[i]);
        }
    }
    return out;
}

namespace api = polychoric::api;

// The names of the "ml" object of the programs' JSON document; NaN where a
// number is not available.
py::dict ml_dict(const api::MlResult& r)
{
    py::object test = py::none();
    if (r.has_test) {
        test = py::dict("G2"_a = r.G2, "X2"_a = r.X2, "df"_a = r.df, "p_G2"_a = r.p_G2, "p_X2"_a = r.p_X2);
    }
    py::dict twostep("rho"_a = r.twostep_rho, "se"_a = r.twostep_se, "thresholds_x"_a = r.twostep_a,
                     "thresholds_y"_a = r.twostep_b, "status"_a = r.twostep_status,
                     "message"_a = r.twostep_message);
    return py::dict("rho"_a = r.rho, "se"_a = r.se_rho, "thresholds_x"_a = r.a, "se_x"_a = r.se_a,
                    "thresholds_y"_a = r.b, "se_y"_a = r.se_b, "loglik"_a = r.loglik,
                    "gradient_norm"_a = r.gradient_norm, "iterations"_a = r.iterations, "status"_a = r.status,
                    "message"_a = r.message, "twostep"_a = twostep, "test"_a = test,
                    "test_message"_a = r.test_message.empty() ? py::object(py::none()) : py::str(r.test_message));
}

py::dict ml_table(const py::array_t<int, py::array::c_style>& table)
{
    // The Python wrapper has checked the counts: a 2-D array of whole numbers 0 or more.
    if (table.ndim() != 2) {
        throw std::invalid_argument("ml_table: the table must be 2-dimensional");
    }
    const std::vector<long long> counts(table.data(), table.data() + table.size());
    api::MlResult r;
    {
        py::gil_scoped_release release;
        r = api::ml_table(static_cast<int>(table.shape(0)), static_cast<int>(table.shape(1)), counts);
    }
    if (r.status == "invalid") {
        throw std::invalid_argument("ml_table: " + r.message);
    }
    return ml_dict(r);
}


// The data rule's messages in the words of pandas and numpy users.
const api::Dialect& dialect()
{
    static const api::Dialect d = [] {
        api::Dialect d;
        d.no_answer = "NaN, None or pd.NA";
        d.infinity = "inf";
        d.ordered = "an ordered Categorical";
        d.make_ordered = "pd.Categorical(x, categories=[...], ordered=True)";
        d.levels_as_codes = "x.astype(int)";
        d.two_variables = "polychoric.pair(df.iloc[:, 0], df.iloc[:, 1])";
        return d;
    }();
    return d;
}

api::Column column(const std::string& kind, const Doubles& values, std::vector<std::string> levels,
                   std::string example, long long example_row)
{
    using Kind = api::Column::Kind;
    static const std::vector<std::pair<std::string, Kind>> kinds = {
        {"numbers", Kind::Numbers}, {"logical", Kind::Logical}, {"ordered", Kind::Ordered},
        {"unordered", Kind::Unordered}, {"text", Kind::Text}, {"other", Kind::Other}};
    api::Column c;
    const auto at = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (at == kinds.end()) {
        throw std::invalid_argument("Column: unknown kind " + kind);
    }
    if (values.ndim() != 1) {
        throw std::invalid_argument("Column: expected one value per row");
    }
    c.kind = at->second;
    c.values.assign(values.data(), values.data() + values.size());
    c.levels = std::move(levels);
    c.example = std::move(example);
    c.example_row = example_row;
    return c;
}

// The run's settings from the wrapper's keywords (checked there; the library
// checks them again and says InputError).
api::Settings settings_of(const std::string& cells, const std::string& sampler, bool ml, int threads,
                          std::optional<long long> seed)
{
    api::Settings s;
    s.cells = cells == "quadrature" ? api::CellMethod::Quadrature : api::CellMethod::ClosedForm;
    s.sampler = sampler == "walk" ? api::SamplerKind::Walk : api::SamplerKind::Independence;
    s.ml = ml;
    s.threads = threads;
    // One thread asks for everything on the calling run's one worker.
    s.chain_threads = threads != 1;
    if (seed) {
        s.first_stream = api::seed_streams(*seed);
    }
    return s;
}

py::dict settings_dict(const api::Settings& s)
{
    return py::dict("cells"_a = s.cells == api::CellMethod::Quadrature ? "quadrature" : "closed-form",
                    "sampler"_a = s.cells == api::CellMethod::Quadrature || s.sampler == api::SamplerKind::Walk
                                      ? "walk"
                                      : "independence",
                    "ml"_a = s.ml, "mcmc"_a = s.mcmc, "chains"_a = s.chains, "iterations"_a = s.iterations, "burn_in"_a = s.burn_in,
                    "adaptive_iterations"_a = s.adaptive_iterations,
                    "max_adaptive_trials"_a = s.max_adaptive_trials, "first_stream"_a = s.first_stream);
}

// The progress display on Python's sys.stderr (so that a notebook shows it),
// written with the GIL held; none when show is None, else (who, live).
class Display {
public:
    Display(const py::object& show, const api::Settings& s)
    {
        if (!show.is_none()) {
            const auto t = show.cast<std::pair<std::string, bool>>();
            line_.emplace(t.first, t.second,
                          s.cells == api::CellMethod::Quadrature || s.sampler == api::SamplerKind::Walk, s.chains);
        }
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display()
    {
        if (line_) {
            py::gil_scoped_acquire gil;
            // Nothing may leave a destructor: a stream that fails now loses a line end.
            try {
                write(line_->finish());
            } catch (const py::error_already_set&) {
                PyErr_Clear();
            }
        }
    }

    void operator()(const api::Progress& p)
    {
        if (line_) {
            const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start_;
            write(line_->update(p, t.count()));
        }
    }

private:
    static void write(const std::string& text)
    {
        if (text.empty()) {
            return;
        }
        const py::object stream = py::module_::import("sys").attr("stderr");
        if (!stream.is_none()) {
            stream.attr("write")(text);
            stream.attr("flush")();
        }
    }

    std::optional<api::ProgressLine> line_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Called by the run on this (the calling) thread while the work goes on in
// threads of its own, at least every tenth of a second. The GIL is taken for
// the length of the call only. A pending Ctrl-C (or any Python exception from
// writing the progress) leaves as py::error_already_set, which stops the
// run; the run rethrows it here once its threads have ended, and pybind11
// hands it back to Python as it was raised (KeyboardInterrupt).
api::ProgressCallback python_callback(Display& display)
{
    return [&display](const api::Progress& p) {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        display(p);
    };
}

template <class T>
py::array_t<T> square_array(const std::vector<std::vector<T>>& m)
{
    const auto k = static_cast<py::ssize_t>(m.size());
    py::array_t<T> out({k, k});
    auto v = out.template mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < k; ++i) {
        for (py::ssize_t j = 0; j < k; ++j) {
            v(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        }
    }
    return out;
}

py::array_t<bool> bool_array(const std::vector<std::vector<bool>>& m)
{
    const auto k = static_cast<py::ssize_t>(m.size());
    py::array_t<bool> out({k, k});
    auto v = out.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < k; ++i) {
        for (py::ssize_t j = 0; j < k; ++j) {
            v(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        }
    }
    return out;
}

api::RowName row_name_of(const py::object& f)
{
    if (f.is_none()) {
        return {};
    }
    // Called while the GIL is held: the data are read before the run.
    return [f](long long r) { return f(r).cast<std::string>(); };
}

std::vector<int> missing_of(const std::vector<double>& missing) { return api::missing_codes(missing); }

// x and y: two Columns, or counts: a 2-D table (rows: categories of x).
py::dict run_pair(const std::optional<api::Column>& x, const std::optional<api::Column>& y,
                  const std::optional<Doubles>& counts, const std::vector<double>& missing, const std::string& cells,
                  const std::string& sampler, bool ml, int threads, std::optional<long long> seed,
                  const py::object& progress, const py::object& row_name)
{
    const api::Settings s = settings_of(cells, sampler, ml, threads, seed);
    api::PairData data;
    if (counts) {
        if (counts->ndim() != 2) {
            throw std::invalid_argument("run_pair: expected a 2-D table of counts");
        }
        data = api::table_data(static_cast<int>(counts->shape(0)), static_cast<int>(counts->shape(1)),
                               std::vector<double>(counts->data(), counts->data() + counts->size()), dialect());
    } else if (x && y) {
        data = api::pair_data(*x, *y, missing_of(missing), dialect(), row_name_of(row_name));
    } else {
        throw std::invalid_argument("run_pair: expected x and y, or counts");
    }
    Display display(progress, s);
    const api::ProgressCallback callback = python_callback(display);
    api::PairResult r;
    {
        py::gil_scoped_release release;
        r = api::run_pair(data.input, s, callback);
    }
    py::list names;
    std::vector<std::vector<double>> columns(11);
    py::list converged;
    for (const api::ParameterResult& p : r.parameters) {
        names.append(p.name);
        const double figures[] = {p.mean, p.median, p.sd, p.q025, p.q25, p.q75, p.q975,
                                  p.rhat, p.ess_bulk, p.ess_tail, p.mcse_mean};
        for (std::size_t c = 0; c < columns.size(); ++c) {
            columns[c].push_back(figures[c]);
        }
        converged.append(p.converged);
    }
    py::dict summary;
    const char* column_names[] = {"mean", "median", "sd",       "q2.5",     "q25", "q75",
                                  "q97.5", "rhat",  "ess_bulk", "ess_tail", "mcse"};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        summary[column_names[c]] = columns[c];
    }
    summary["converged"] = converged;

    const api::Draws& d = r.draws;
    py::array_t<double> draws({static_cast<py::ssize_t>(d.chains), static_cast<py::ssize_t>(d.iterations),
                               static_cast<py::ssize_t>(d.parameters)});
    std::copy(d.values.begin(), d.values.end(), draws.mutable_data());

    py::dict settings = settings_dict(s);
    settings["sampler"] = r.sampler == api::SamplerKind::Walk ? "walk" : "independence";
    settings["sampler_note"] = r.sampler_note;
    settings["chain_length"] = r.chain_length;
    std::vector<std::string> warnings = data.warnings;
    warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    return py::dict("Kx"_a = r.Kx, "Ky"_a = r.Ky, "N"_a = r.N, "x"_a = data.input.x, "y"_a = data.input.y,
                    "x_codes"_a = data.x_codes, "y_codes"_a = data.y_codes, "correlation"_a = r.correlation,
                    "parameters"_a = names, "summary"_a = summary, "converged"_a = r.converged,
                    "tuning_settled"_a = r.tuning_settled, "draws"_a = draws,
                    "ml"_a = r.ml.status.empty() ? py::object(py::none()) : py::object(ml_dict(r.ml)),
                    "acceptance_independence"_a = r.acceptance_independence,
                    "acceptance_walk"_a = r.acceptance_walk, "nan_cells"_a = r.nan_cells, "notes"_a = data.notes,
                    "warnings"_a = warnings, "text"_a = r.text, "settings"_a = settings);
}

// The items' codes under the data rule, for the runs that take codes (the SEM
// statistics): the names in order, respondents x items codes, and the code
// that stands for no answer (one nobody gave).
py::dict items_codes(const std::vector<std::string>& names, const std::vector<api::Column>& columns,
                     const std::optional<std::vector<std::string>>& wanted, const std::vector<double>& missing,
                     const py::object& row_name)
{
    const api::ItemsInput in =
        api::items_input(names, columns, wanted, missing_of(missing), dialect(), row_name_of(row_name));
    py::array_t<int> codes({static_cast<py::ssize_t>(in.respondents), static_cast<py::ssize_t>(in.names.size())});
    std::copy(in.codes.begin(), in.codes.end(), codes.mutable_data());
    return py::dict("names"_a = in.names, "codes"_a = codes, "missing"_a = *in.missing);
}

// names, columns: the data's (columns not wanted may be empty); wanted: the
// items in their order, or None for every column. source: what results.json
// names as the input file.
py::dict run_matrix(const std::vector<std::string>& names, const std::vector<api::Column>& columns,
                    const std::optional<std::vector<std::string>>& wanted, const std::vector<double>& missing,
                    const std::string& cells, const std::string& sampler, bool ml, bool mcmc, int threads,
                    std::optional<long long> seed, const py::object& progress, const std::string& source,
                    const py::object& row_name, const std::vector<std::string>& continuous)
{
    api::Settings s = settings_of(cells, sampler, ml, threads, seed);
    s.mcmc = mcmc;
    const api::ItemsInput in = api::items_input(names, columns, wanted, missing_of(missing), dialect(),
                                                row_name_of(row_name), continuous);
    Display display(progress, s);
    const api::ProgressCallback callback = python_callback(display);
    api::MatrixResult r;
    std::string pairs, json, median_csv;
    {
        py::gil_scoped_release release;
        r = api::run_matrix(in, s, callback);
        for (api::OutputFile& f : api::matrix_files(r, s, source)) {
            if (f.name == "pairs.csv") {
                pairs = std::move(f.bytes);
            } else if (f.name == "results.json") {
                json = std::move(f.bytes);
            } else if (f.name == "matrix.csv") {
                median_csv = std::move(f.bytes);
            }
        }
    }
    std::vector<std::vector<int>> n = r.n;
    return py::dict("items"_a = in.names, "median"_a = square_array(r.median), "mean"_a = square_array(r.mean),
                    "ml"_a = square_array(r.ml), "se"_a = square_array(r.se), "lower"_a = square_array(r.lower),
                    "upper"_a = square_array(r.upper), "n"_a = square_array(n),
                    "converged"_a = bool_array(r.converged), "eigenvalues"_a = r.eigen.eigenvalues,
                    "eigen_items"_a = r.eigen.items, "positive_definite"_a = r.eigen.positive_definite,
                    "pairs_csv"_a = pairs, "results_json"_a = json, "matrix_csv"_a = median_csv, "text"_a = r.summary.text,
                    "warnings"_a = r.warnings, "notes"_a = r.notes, "settings"_a = settings_dict(s));
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The C++ core of the polychoric programs (use the functions of the polychoric package)";
    // The library's errors as Python's: the caller's data (ValueError), a
    // stop (KeyboardInterrupt: the run stops only for a signal here), and a
    // fault of the library (RuntimeError, to be reported).
    py::register_exception_translator([](std::exception_ptr e) {
        try {
            if (e) {
                std::rethrow_exception(e);
            }
        } catch (const api::InputError& x) {
            PyErr_SetString(PyExc_ValueError, x.what());
        } catch (const api::Cancelled& x) {
            PyErr_SetString(PyExc_KeyboardInterrupt, x.what());
        } catch (const api::InternalError& x) {
            PyErr_SetString(PyExc_RuntimeError,
                            (std::string("internal error of the polychoric library (please report it): ") + x.what())
                                .c_str());
        }
    });
    m.def("bvn_cdf", &bvn_cdf, "h"_a, "k"_a, "rho"_a);
    m.def("ml_table", &ml_table, "table"_a);
    py::class_<api::Column>(m, "Column")
        .def(py::init(&column), "kind"_a, "values"_a, "levels"_a = std::vector<std::string>{}, "example"_a = "",
             "example_row"_a = 0);
    m.def("select_items", &api::select_items, "names"_a, "wanted"_a);
    m.def("items_codes", &items_codes, "names"_a, "columns"_a, "wanted"_a, "missing"_a, "row_name"_a);
    m.def("run_pair", &run_pair, "x"_a, "y"_a, "counts"_a, "missing"_a, "cells"_a, "sampler"_a, "ml"_a, "threads"_a,
          "seed"_a, "progress"_a, "row_name"_a);
    m.def("run_matrix", &run_matrix, "names"_a, "columns"_a, "wanted"_a, "missing"_a, "cells"_a, "sampler"_a,
          "ml"_a, "mcmc"_a, "threads"_a, "seed"_a, "progress"_a, "source"_a, "row_name"_a,
          "continuous"_a = std::vector<std::string>{});
    // For the package's own tests: a fault made to happen inside a run.
    m.def("_inject_fault", &api::testing::inject_fault, "site"_a, "skip"_a = 0);
    m.def("_clear_faults", &api::testing::clear_faults);
    register_sem(m);
    register_nearest(m);
}
