#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

class PreferenceStore;

// What became of a write to the credential store.
struct KeyringWrite
{
    bool ok = false;
    QString error; // why not, when !ok: for the log
    explicit operator bool() const { return ok; }
};

// The sign-in token in the operating system's credential store (Secret
// Service, Keychain, Credential Manager), one entry "token" under the
// client's service name. A token that an earlier installation left in the
// preference "token" is moved into the credential store on first load.
// Nothing here logs a token.
class TokenStore
{
public:
    static constexpr auto kDefaultService = "Corvel Pro";
    static constexpr auto kKey = "token";

    explicit TokenStore(PreferenceStore& preferences, QString service = kDefaultService);

    const QString& service() const { return m_service; }

    // The stored token; empty when there is none or it is the empty text.
    // Never fails outward: an unreachable credential store reads as none.
    QCoro::Task<std::optional<QString>> load() const;
    // Each completes with whether the credential store took the change.
    // Jobs run one at a time in the order they were started, so a save
    // followed at once by a remove leaves no entry.
    QCoro::Task<KeyringWrite> save(QString token) const;
    QCoro::Task<bool> remove() const;

private:
    QPointer<PreferenceStore> m_preferences;
    QString m_service;
};
