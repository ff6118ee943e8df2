#pragma once

#include "base/await_future.h"

#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// Runs `work` on the global thread pool and completes with its result on the
// caller's thread; an exception it throws is rethrown there. For CPU-bound
// steps (reading a large profile) that must not stall the screens: `work`
// must touch nothing the caller's thread uses meanwhile.
template <typename Work> QCoro::Task<std::invoke_result_t<Work>> onWorker(Work work)
{
    using Result = std::invoke_result_t<Work>;
    struct Outcome
    {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run([work = std::move(work)] {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        return outcome;
    });
    QCoro::Task<std::shared_ptr<Outcome>> waiting = awaitFuture(std::move(future));
    const std::shared_ptr<Outcome> outcome = co_await waiting;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}
