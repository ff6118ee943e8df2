#pragma once

#include <QString>
#include <exception>
#include <type_traits>
#include <utility>

// Calls that views make into C++ (Q_INVOKABLE) must never throw: an
// exception that reaches QML ends the process. A guarded call turns one into
// a log line and a toast ("操作失败: " and the reason) and answers `fallback`.
//
//   Q_INVOKABLE bool chooseNode(...) { return guardedViewCall("choose node", [&] { ... }, false); }

// Logs the failure of `action` and shows the toast when a screen is present.
void reportViewFailure(const char* action, const QString& reason);

template <typename Fn, typename R = std::invoke_result_t<Fn>>
requires(!std::is_void_v<R>) R guardedViewCall(const char* action, Fn&& call, R fallback = R())
{
    try {
        return std::forward<Fn>(call)();
    } catch (const std::exception& e) {
        reportViewFailure(action, QString::fromUtf8(e.what()));
    } catch (...) {
        reportViewFailure(action, QStringLiteral("unknown error"));
    }
    return fallback;
}

template <typename Fn>
requires std::is_void_v<std::invoke_result_t<Fn>>
void guardedViewCall(const char* action, Fn&& call)
{
    try {
        std::forward<Fn>(call)();
    } catch (const std::exception& e) {
        reportViewFailure(action, QString::fromUtf8(e.what()));
    } catch (...) {
        reportViewFailure(action, QStringLiteral("unknown error"));
    }
}
