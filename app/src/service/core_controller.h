#pragma once

#include "net/http_client.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

// The core's local control interface on 127.0.0.1:<port>. Every request
// carries the process's secret ("Authorization: Bearer …") and is bounded:
// 2 s to connect, 10 s for the whole exchange. The secret is made once per
// process from the system's random source and lives only in memory and in
// the profiles the client hands the core (owner-only files); it is never
// logged or put in the preferences.
class CoreController
{
public:
    static constexpr int kConnectTimeoutMs = 2000;
    static constexpr int kRequestTimeoutMs = 10000;

    // What became of a request to load a profile.
    struct Outcome
    {
        bool applied = false; // the core answered 204
        int status = 0;       // the status it answered; 0 without an answer
        QString reason;       // the core's message or the failure, when not applied

        // The request never reached the profile loader: no answer at all, or
        // turned away unread because the interface was busy (503). That says
        // nothing about the profile, which the library can load instead.
        bool notTaken() const { return status == 0 || status == 503; }
    };

    explicit CoreController(quint16 port);

    static const QString& secret();

    quint16 port() const { return m_port; }
    // False once the port turned out to be held by another program: nothing
    // is sent there then.
    bool isUsable() const { return m_usable; }
    void setUsable(bool usable) { m_usable = usable; }

    // PUT /configs?force=false {"path": …}. Never fails outward.
    QCoro::Task<Outcome> putConfigs(QString profilePath);

private:
    quint16 m_port;
    bool m_usable = true;
    std::unique_ptr<HttpClient> m_client;
};
