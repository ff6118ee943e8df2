#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The demo provider's own account (its data file creates it).
inline const QString kDemoEmail = QStringLiteral("demo@corvel.local");
inline const QString kDemoPassword = QStringLiteral("corvel-demo-2026");

// A scratch folder that lives for one test.
class ScratchDir
{
public:
    ScratchDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Spins the event loop until the condition holds or the time-out passes; the
// result says which. For waiting on things that have no signal to await.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

namespace detail {

template <typename T> struct TaskOutcome
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

template <typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, TaskOutcome<T>* out, QEventLoop* loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value = true;
        } else {
            out->value = co_await task;
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}

} // namespace detail

// A task started without waiting for it, for tests that look at the program
// while the task runs. Its end is always awaited, by result() or else on
// destruction, so a test that returns early leaves no coroutine behind that
// writes into a frame that is gone.
template <typename T> class StartedTask
{
public:
    explicit StartedTask(QCoro::Task<T> task)
        : m_runner(detail::runInto<T>(std::move(task), &m_outcome, &m_loop))
    {}
    ~StartedTask() { wait(); }
    StartedTask(const StartedTask&) = delete;
    StartedTask& operator=(const StartedTask&) = delete;

    bool done() const { return m_outcome.done; }

    // Waits in a nested event loop; returns the task's value or rethrows its exception.
    T result()
    {
        wait();
        if (m_outcome.error)
            std::rethrow_exception(m_outcome.error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_outcome.value);
    }

private:
    void wait()
    {
        if (!m_outcome.done)
            m_loop.exec();
    }

    QEventLoop m_loop;
    detail::TaskOutcome<T> m_outcome;
    QCoro::Task<void> m_runner;
};

// Runs a task to completion in a nested event loop and returns its value or
// rethrows its exception. Unlike QCoro::waitFor it also returns when the task
// throws, so a failing test fails instead of hanging.
template <typename T> T runTask(QCoro::Task<T> task)
{
    return StartedTask<T>(std::move(task)).result();
}
