#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>

// Awaits a QFuture by its watcher's `finished` signal, resuming exactly once.
// (QCoro 0.8's own QFuture awaiter can resume a coroutine twice when the
// future finishes on another thread while the watcher is being set up.)
template <typename T> QCoro::Task<T> awaitFuture(QFuture<T> future)
{
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        watcher.setFuture(future);
        if (!watcher.isFinished())
            co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    }
    co_return future.result();
}
