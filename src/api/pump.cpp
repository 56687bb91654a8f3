#include "api/detail/pump.hpp"

#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>

#include "api/errors.hpp"
#include "app/data_file.hpp"
#include "matrix/items_table.hpp"
#include "mcmc/progress.hpp"
#include "parallel/thread_group.hpp"

namespace polychoric::api {

const char* stage_name(Stage s)
{
    switch (s) {
    case Stage::Adaptive:
        return "adaptive";
    case Stage::Chains:
        return "chains";
    case Stage::Ml:
        return "ml";
    case Stage::Pairs:
        return "pairs";
    case Stage::Wait:
        return "wait";
    }
    return "?";
}

namespace detail {

void Pump::post(const Progress& p)
{
    if (!callback_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(p);
    }
    wake_.notify_one();
}

void Pump::run(const std::function<void()>& work)
{
    std::exception_ptr failure;
    parallel::ThreadGroup worker;
    try {
        worker.start([&]() {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                finished_ = true;
            }
            wake_.notify_one();
        });
    } catch (...) {
        rethrow_translated(std::current_exception());
    }
    std::exception_ptr callback_failure;
    try {
        deliver(callback_failure);
    } catch (...) {
        // This thread could not go on delivering (no memory for the events):
        // the work is stopped and waited for before the failure is the run's.
        stop_.store(true);
        worker.join();
        rethrow_translated(std::current_exception());
    }
    worker.join();
    if (callback_failure) {
        std::rethrow_exception(callback_failure);
    }
    if (failure) {
        rethrow_translated(failure);
    }
}

void Pump::deliver(std::exception_ptr& callback_failure)
{
    // The cancel flag is the caller's; the work sees it through stop_, which
    // this loop sets within one wait of cancel() (or when the callback fails).
    constexpr auto kQuiet = std::chrono::milliseconds(100);
    auto last_event = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return finished_ || !queue_.empty(); });
        std::deque<Progress> events;
        events.swap(queue_);
        const bool finished = finished_;
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        if (!events.empty()) {
            last_event = now;
        } else if (callback_ && !finished && now - last_event >= kQuiet) {
            events.push_back(Progress{.stage = Stage::Wait, .done = 0, .total = 0});
            last_event = now;
        }
        for (const Progress& p : events) {
            if (callback_failure) {
                break;
            }
            try {
                callback_(p);
            } catch (...) {
                callback_failure = std::current_exception();
                stop_.store(true);
            }
        }
        if (cancel_.cancelled()) {
            stop_.store(true);
        }
        lock.lock();
        if (finished && queue_.empty()) {
            break;
        }
    }
}

void rethrow_translated(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const MyMCMC::RunCancelled&) {
        throw Cancelled();
    } catch (const matrix::ItemsError& x) {
        throw api::InputError(x.what(), InputPlace{.file = x.file(), .line = x.line(), .column = x.column(),
                                                   .item = x.item()});
    } catch (const polychoric::InputError& x) {
        throw api::InputError(x.what());
    } catch (const std::system_error& x) {
        throw ResourceError(x.what());
    } catch (const std::exception& x) {
        throw InternalError(std::string("internal error: ") + x.what());
    } catch (...) {
        throw InternalError("internal error: an exception of unknown type");
    }
}

}  // namespace detail
}  // namespace polychoric::api
