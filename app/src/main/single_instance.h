#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

// One running client per user. The first launch holds a lock file and
// listens on a local socket beside it; a later launch finds the lock taken,
// asks the running one to show its window and ends, so a second core never
// starts on the same ports. A lock left by a client that crashed or was
// killed is taken over (the lock records the process, which is gone), and
// the socket file it left behind is replaced.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `folder` empty: the user's runtime folder.
    explicit SingleInstance(QString folder = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True: this process is the one instance and now listens. False: another
    // instance runs; it was asked to show itself (if it could be reached).
    bool claim();

    QString socketPath() const;
    QString lockPath() const;

Q_SIGNALS:
    // A later launch asked for the window.
    void activationRequested();

private:
    bool listen();
    bool askRunningInstance() const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
