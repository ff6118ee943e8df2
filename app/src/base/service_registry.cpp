/*
 * Keeps type-erased services in a vector whose order is the order of registration, with at most
 * one entry per type. Each operation is a linear search for the exact type, so a service stored
 * under its base class is not found by its derived one.
 */
#include "base/service_registry.h"

#include <QLoggingCategory>
#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcRegistry, "corvel.registry")

ServiceRegistry& ServiceRegistry::instance()
{
    static ServiceRegistry registry;
    return registry;
}

ServiceRegistry::~ServiceRegistry()
{
    clear();
}

void ServiceRegistry::clear()
{
    // Removed one at a time from the back, so a destructor can still look up the services
    // registered before its own.
    while (!m_entries.empty())
        m_entries.pop_back();
}

bool ServiceRegistry::insert(std::type_index type, Holder service, Lifetime lifetime)
{
    // On refusal the holder parameter deletes the new instance as it goes out of scope.
    if (lookup(type) != nullptr) {
        qCWarning(lcRegistry) << "service already registered:" << type.name();
        return false;
    }
    m_entries.push_back(Entry{type, std::move(service), lifetime});
    return true;
}

bool ServiceRegistry::substitute(std::type_index type, Holder service, Lifetime lifetime)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.type == type; });
    if (it == m_entries.end()) {
        m_entries.push_back(Entry{type, std::move(service), lifetime});
        return true;
    }
    if (it->lifetime == Lifetime::Permanent) {
        qCWarning(lcRegistry) << "refused to replace a permanent service:" << type.name();
        return false;
    }
    // The old instance is deleted only after the entry holds the new one, so
    // anything its destructor looks up already finds the replacement.
    Holder old = std::exchange(it->service, std::move(service));
    it->lifetime = lifetime;
    // The iterator is not used after this, since a destructor that changes the registry could
    // invalidate it.
    old.reset();
    return true;
}

void* ServiceRegistry::lookup(std::type_index type) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.type == type; });
    return it == m_entries.end() ? nullptr : it->service.get();
}

bool ServiceRegistry::erase(std::type_index type)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.type == type; });
    if (it == m_entries.end())
        return false;
    if (it->lifetime == Lifetime::Permanent) {
        qCInfo(lcRegistry) << "refused to remove a permanent service:" << type.name();
        return false;
    }
    // Later entries move down one place, which keeps the order clear() relies on.
    m_entries.erase(it);
    return true;
}
