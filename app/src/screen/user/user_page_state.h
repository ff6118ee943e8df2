#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class UserService;

// What the user page shows, read from the registered UserService and
// following its changes: the e-mail address and avatar, the subscription and
// the five account pages. Holds nothing of its own.
class UserPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email NOTIFY userInfoChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY userInfoChanged)
    // Drawn while the picture is missing: up to two letters of the address.
    Q_PROPERTY(QString initials READ initials NOTIFY userInfoChanged)
    Q_PROPERTY(QVariant subscribe READ subscribe NOTIFY subscribeChanged)
    Q_PROPERTY(bool hasSubscribe READ hasSubscribe NOTIFY subscribeChanged)
    // {title, url} per tile, in page order; url is "" until known.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY tilesChanged)
    // Signing out is under way: the button ignores presses.
    Q_PROPERTY(bool loggingOut READ loggingOut NOTIFY loggingOutChanged)

public:
    explicit UserPageState(QObject* parent = nullptr);

    QString email() const;
    // The avatar service's picture for the e-mail address ("null" without one).
    QString avatarUrl() const;
    QString initials() const;
    QVariant subscribe() const;
    bool hasSubscribe() const;
    QVariantList tiles() const;
    bool loggingOut() const { return m_loggingOut; }

    // The avatar address for an e-mail address, on the given service.
    static QString avatarUrlFor(const QString& baseUrl, const QString& email);
    // "jane.doe@x" -> "JD", "bob@x" -> "B"; "?" without an address.
    static QString initialsFor(const QString& email);

    // Signs out, closes the panel pages' windows and forgets the token their
    // pages hold, then the login screen replaces the main screen (unless this
    // page is gone by then). No question is asked first; a second press
    // while signing out is ignored.
    Q_INVOKABLE void logout();

Q_SIGNALS:
    void userInfoChanged();
    void subscribeChanged();
    void tilesChanged();
    void loggingOutChanged();
    // Signing out finished and the login screen was asked for.
    void loggedOut();

private:
    static QCoro::Task<void> signOut(QPointer<UserPageState> page, QPointer<UserService> users);
    void setLoggingOut(bool loggingOut);

    QPointer<UserService> m_users;
    bool m_loggingOut = false;
};
