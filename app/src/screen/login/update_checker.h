#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The update check a page runs when it opens: the newest published version
// against our own, and when we are behind, the download address for the
// update dialog. The dialog opens at most once per run, whichever page's
// check comes first. The dialog view (UpdateDialog.qml) shows while `open` and
// reports the pressed action through choose().
class UpdateChecker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY openChanged)
    // The login screen logs its own version as it checks.
    Q_PROPERTY(bool logVersion READ logVersion WRITE setLogVersion NOTIFY logVersionChanged)
    // Our own version; the package's unless set (tests).
    Q_PROPERTY(QString currentVersion READ currentVersion WRITE setCurrentVersion NOTIFY
                   currentVersionChanged)

public:
    enum Action { Later = 0, UpdateNow = 1 };
    Q_ENUM(Action)

    explicit UpdateChecker(QObject* parent = nullptr);

    bool isOpen() const { return m_open; }
    QString downloadUrl() const { return m_downloadUrl; }
    bool logVersion() const { return m_logVersion; }
    void setLogVersion(bool log);
    QString currentVersion() const;
    void setCurrentVersion(const QString& version);

    // Starts the check without waiting for it.
    Q_INVOKABLE void check();
    // The action at `index` (Later, UpdateNow) was pressed.
    Q_INVOKABLE void choose(int index);
    // A tap outside the dialog: closes it without action.
    Q_INVOKABLE void dismiss();

    // The same, awaitable.
    QCoro::Task<void> checkUpdate();
    QCoro::Task<void> chooseAction(int index);

    // Tests start each case as a new run.
    static void resetRunForTests();

Q_SIGNALS:
    void openChanged();
    void logVersionChanged();
    void currentVersionChanged();

private:
    void setOpen(bool open, QString downloadUrl = {});

    bool m_open = false;
    bool m_logVersion = false;
    QString m_downloadUrl;
    QString m_currentVersion;
};
