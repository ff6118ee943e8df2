#pragma once

#include <string>
#include <utility>
#include <variant>

namespace clash {

// A value or the reason it could not be produced. The core reports failures
// as values so that nothing thrown can cross the C interface.
template <typename T> class Result
{
public:
    Result(T value) : m_state(std::move(value)) {}
    static Result failure(std::string reason) { return Result(Error{std::move(reason)}); }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(m_state); }
    const T& value() const& { return std::get<T>(m_state); }
    T&& value() && { return std::get<T>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<Error>(m_state).reason; }

private:
    struct Error
    {
        std::string reason;
    };
    explicit Result(Error error) : m_state(std::move(error)) {}

    std::variant<T, Error> m_state;
};

// For steps that either succeed with nothing to return or fail with a reason.
using Status = Result<std::monostate>;

} // namespace clash
