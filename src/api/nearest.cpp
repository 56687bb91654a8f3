/*
 * Checks the shapes of a matrix and its weights, runs the numerical routine on the calling thread
 * and copies its answer into plain values. Cancellation and progress reach the routine through the
 * check hook in its options. What the hook throws travels out through the routine to the handlers
 * here, which sort the caller's exceptions from the routine's own.
 */
#include "api/nearest.hpp"

#include <exception>
#include <stdexcept>

#include "numerics/nearest_correlation.hpp"

namespace polychoric::api {

NearestResult nearest_correlation(const NearestInput& in, const ProgressCallback& progress, const CancelFlag& cancel)
{
    if (in.rows != in.cols) {
        throw InputError("the matrix has " + std::to_string(in.rows) + " rows and " + std::to_string(in.cols) +
                         " columns; expected a square matrix");
    }
    if (in.values.size() != static_cast<std::size_t>(in.rows) * static_cast<std::size_t>(in.cols)) {
        throw InputError("expected " + std::to_string(in.rows) + " x " + std::to_string(in.cols) + " values, found " +
                         std::to_string(in.values.size()));
    }
    // Empty weights mean none were given, so their stated shape is read only when there are some.
    if (!in.weights.empty() && (in.weight_rows != in.rows || in.weight_cols != in.cols)) {
        throw InputError("the weights are " + std::to_string(in.weight_rows) + " x " + std::to_string(in.weight_cols) +
                         "; expected " + std::to_string(in.rows) + " x " + std::to_string(in.cols) + ", as the matrix");
    }
    cmmn::NearestCorrelationOptions o;
    o.min_eigenvalue = in.min_eigenvalue;
    o.tolerance = in.tolerance;
    o.max_iterations = in.max_iterations;
    // What the callback throws leaves as it is: marked on its way through the
    // routine, so that it is never taken for the routine's own failure.
    struct FromProgress {};
    // Captured by reference in the hook, so it has to outlive the routine's call.
    std::exception_ptr thrown;
    o.check = [&]() {
        // Cancel is looked at before progress, so a cancelled run sends no further event.
        if (cancel.cancelled()) {
            throw Cancelled();
        }
        if (progress) {
            try {
                progress(Progress{.stage = Stage::Wait, .done = 0, .total = 0});
            } catch (...) {
                // Without this detour a callback throwing std::invalid_argument would reach the
                // handler below and come out as InputError.
                thrown = std::current_exception();
                throw FromProgress{};
            }
        }
    };
    cmmn::NearestCorrelation r;
    try {
        r = cmmn::nearest_correlation(in.rows, in.values, in.weights, o);
    } catch (const FromProgress&) {
        std::rethrow_exception(thrown);
    } catch (const std::invalid_argument& e) {
        throw InputError(e.what());
    } catch (const Error&) {
        // Stands ahead of the std::runtime_error handler, which would turn an Error derived from
        // that type into InternalError.
        throw;
    } catch (const std::runtime_error& e) {
        // The eigensolver's failure: nothing the caller's matrix could be blamed for.
        throw InternalError(e.what());
    }
    NearestResult out;
    out.n = r.n;
    out.matrix = std::move(r.x);
    out.dual = std::move(r.z);
    out.dual_diagonal = std::move(r.d);
    out.method = cmmn::nearest_method_name(r.method);
    out.iterations = r.iterations;
    out.converged = r.converged;
    out.primal_residual = r.primal_residual;
    out.dual_residual = r.dual_residual;
    out.complementarity = r.complementarity;
    out.dual_infeasibility = r.dual_infeasibility;
    out.weight_scale = r.weight_scale;
    out.smallest_eigenvalue = r.smallest_eigenvalue;
    out.distance = r.distance;
    return out;
}

}  // namespace polychoric::api
