#pragma once

#include <QVariant>
#include <optional>

// An optional member as QML sees it: the value, or undefined when empty.
template <typename T> QVariant optionalVariant(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}
