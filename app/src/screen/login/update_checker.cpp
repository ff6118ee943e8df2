/*
 * Decides whether a page should offer an update and carries out the user's answer. checkUpdate()
 * fetches the newest version, compares it with currentVersion(), and only when that is behind
 * fetches the download address and opens the dialog state through setOpen(); chooseAction() and
 * dismiss() close it again. The prompt flag is shared by all instances, whereas the open state and
 * the address belong to each one.
 */
#include "update_checker.h"

#include "constant/constant.h"
#include "tools/version_utils.h"
#include "url_opener.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <exception>
#include <optional>

Q_LOGGING_CATEGORY(lcUpdateChecker, "corvel.update_checker")

UpdateChecker::UpdateChecker(QObject* parent) : QObject(parent) {}

void UpdateChecker::setLogVersion(bool log)
{
    if (m_logVersion == log)
        return;
    m_logVersion = log;
    Q_EMIT logVersionChanged();
}

QString UpdateChecker::currentVersion() const
{
    if (!m_currentVersion.isEmpty())
        return m_currentVersion;
    // Reached only when no version was set by hand; the built-in constant stands in when the
    // application carries no version.
    const QString packaged = QCoreApplication::applicationVersion();
    return packaged.isEmpty() ? QStringLiteral(CORVEL_APP_VERSION) : packaged;
}

void UpdateChecker::setCurrentVersion(const QString& version)
{
    if (m_currentVersion == version)
        return;
    m_currentVersion = version;
    Q_EMIT currentVersionChanged();
}

void UpdateChecker::check()
{
    checkUpdate();
}

void UpdateChecker::choose(int index)
{
    chooseAction(index);
}

void UpdateChecker::dismiss()
{
    setOpen(false);
}

namespace {
bool s_promptedThisRun = false;
} // namespace

QCoro::Task<void> UpdateChecker::checkUpdate()
{
    // This object may be destroyed while a request is pending, so `self` is tested after each wait
    // before members are used.
    QPointer<UpdateChecker> self(this);
    const std::optional<QString> newest = co_await Constant::getNewestVersion();
    if (!newest || !self)
        co_return;
    const QString own = self->currentVersion();
    if (self->m_logVersion)
        qCInfo(lcUpdateChecker).noquote() << QStringLiteral("version: ") + own;
    if (!VersionUtils::needsUpdate(own, *newest)) {
        qCDebug(lcUpdateChecker).noquote() << QStringLiteral("version: ") + own +
                                                  QStringLiteral(", newestVersion: ") + *newest +
                                                  QStringLiteral(", no update needed");
        co_return;
    }
    const std::optional<QString> download = co_await Constant::getDownloadUrl();
    if (!download || !self)
        co_return;
    // The address comes from the network; only a web address goes to the
    // browser, anything else would start an arbitrary local handler.
    if (!UrlOpener::isWebAddress(*download)) {
        qCWarning(lcUpdateChecker) << "the download address is not a web address; no prompt";
        co_return;
    }
    // Every page that opens checks, but the user is asked once per run.
    if (s_promptedThisRun)
        co_return;
    // Set only when a dialog is about to open, so a failed fetch or an up-to-date version leaves
    // later checks free to ask. Nothing suspends between the test and this line, so overlapping
    // checks on one thread cannot both prompt.
    s_promptedThisRun = true;
    self->setOpen(true, *download);
}

void UpdateChecker::resetRunForTests()
{
    s_promptedThisRun = false;
}

QCoro::Task<void> UpdateChecker::chooseAction(int index)
{
    if (!m_open)
        co_return;
    QPointer<UpdateChecker> self(this);
    if (index == UpdateNow) {
        // Copied, since the member can change or vanish during the wait.
        const QString address = m_downloadUrl;
        std::optional<QString> failure;
        try {
            co_await UrlOpener::open(address);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure) {
            // The dialog stays, so the user can try again or dismiss it.
            qCWarning(lcUpdateChecker).noquote() << "opening the download failed:" << *failure;
            co_return;
        }
    }
    if (self)
        self->setOpen(false);
}

void UpdateChecker::setOpen(bool open, QString downloadUrl)
{
    // Closing passes no address, so the default empties the stored one. Both properties share
    // openChanged, which is why a new address alone also emits it.
    if (m_open == open && m_downloadUrl == downloadUrl)
        return;
    m_open = open;
    m_downloadUrl = std::move(downloadUrl);
    Q_EMIT openChanged();
}
