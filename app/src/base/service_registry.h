#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <typeindex>
#include <vector>

// The process-wide registry of long-lived services, keyed by type. Services
// are put once at start-up and found by type everywhere else; the registry
// owns them and deletes them in reverse order of registration.
class ServiceRegistry
{
public:
    enum class Lifetime { Permanent, Removable };

    static ServiceRegistry& instance();

    ServiceRegistry() = default;
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;
    ~ServiceRegistry();

    // Stores the service, replacing nothing: a second put of the same type is
    // refused (false) and the new instance is dropped.
    template <typename T>
    bool put(std::unique_ptr<T> service, Lifetime lifetime = Lifetime::Permanent)
    {
        return insert(typeid(T), Holder(service.release(), &destroy<T>), lifetime);
    }

    // Awaits the service's init() (which completes with the service itself),
    // then stores it. Nothing is stored while init runs, so a service is never
    // found half-initialised. An exception thrown by init reaches the caller.
    template <typename T>
    static QCoro::Task<T*> putAsync(std::unique_ptr<T> service,
                                    Lifetime lifetime = Lifetime::Permanent)
    {
        T* ready = co_await service->init();
        if (ready != service.get())
            co_return nullptr;
        T* raw = service.get();
        if (!instance().put<T>(std::move(service), lifetime))
            co_return nullptr;
        co_return raw;
    }

    // Stores the service in place of the one registered under the same type,
    // which is deleted. A permanent service is never replaced (false, and the
    // new instance is dropped). For per-screen objects that other views look
    // up, such as the newest main screen's tab controller.
    template <typename T>
    bool replace(std::unique_ptr<T> service, Lifetime lifetime = Lifetime::Removable)
    {
        return substitute(typeid(T), Holder(service.release(), &destroy<T>), lifetime);
    }

    template <typename T> T* find() const { return static_cast<T*>(lookup(typeid(T))); }

    template <typename T> bool isRegistered() const { return lookup(typeid(T)) != nullptr; }

    // Removes and deletes a removable service. Permanent services stay for
    // the life of the process, so the request is refused (false).
    template <typename T> bool remove() { return erase(typeid(T)); }

    // Deletes every service, newest first. Called once on the way out while
    // the application object still exists, and between tests.
    void clear();

private:
    using Holder = std::unique_ptr<void, void (*)(void*)>;
    struct Entry
    {
        std::type_index type;
        Holder service;
        Lifetime lifetime;
    };

    template <typename T> static void destroy(void* p) { delete static_cast<T*>(p); }

    bool insert(std::type_index type, Holder service, Lifetime lifetime);
    bool substitute(std::type_index type, Holder service, Lifetime lifetime);
    void* lookup(std::type_index type) const;
    bool erase(std::type_index type);

    std::vector<Entry> m_entries;
};
