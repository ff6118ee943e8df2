/*
 * Keeps the sign-in token in the operating system's credential store through QtKeychain jobs.
 * Reading, writing and deleting share one pattern: makeJob() prepares a job, runJob() starts it
 * and waits for its end or a time-out, and the caller then turns the job's error into its own
 * result. Loading falls back to the preferences when the credential store yields no entry. The
 * work sits in free coroutines that take their arguments by value, so a task does not depend on
 * the TokenStore that started it.
 */
#include "service/panel/token_store.h"

#include "base/preference_store.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <chrono>
#include <memory>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcToken, "corvel.token_store")

namespace {

using namespace std::chrono_literals;

// A credential store that never answers must not hang start-up.
constexpr auto kJobTimeout = 30s;

const QString kPreferenceKey = QStringLiteral("token");

struct JobDeleter
{
    // runJob() can resume from inside the job's own finished signal, so the job is deleted later
    // from the event loop, not while it is still emitting.
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename J> using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J> JobPtr<J> makeJob(const QString& service)
{
    JobPtr<J> job(new J(service));
    // A QtKeychain job deletes itself after finishing by default; here JobPtr owns it, and its
    // error and text are read after the end.
    job->setAutoDelete(false);
    job->setKey(QString::fromLatin1(TokenStore::kKey));
    return job;
}

// Starts the job and waits for its end. A job may finish inside start()
// (no credential service at all), before anyone awaits its signal.
QCoro::Task<bool> runJob(QKeychain::Job* job)
{
    auto finished = std::make_shared<bool>(false);
    const auto connection =
        QObject::connect(job, &QKeychain::Job::finished, job, [finished] { *finished = true; });
    job->start();
    if (!*finished) {
        auto ended = qCoro(job, &QKeychain::Job::finished, kJobTimeout);
        const auto result = co_await ended;
        // No result means the time-out passed; the flag is asked too, so a job that ended
        // meanwhile still counts as ended.
        if (!result.has_value() && !*finished) {
            QObject::disconnect(connection);
            co_return false;
        }
    }
    QObject::disconnect(connection);
    co_return true;
}

struct ReadOutcome
{
    bool found = false;
    bool failed = false;
    QString text;
};

QCoro::Task<ReadOutcome> readEntry(QString service)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service);
    auto run = runJob(job.get());
    const bool ended = co_await run;
    if (!ended) {
        qCWarning(lcToken) << "credential store did not answer a read";
        co_return ReadOutcome{false, true, {}};
    }
    if (job->error() == QKeychain::NoError)
        co_return ReadOutcome{true, false, job->textData()};
    if (job->error() == QKeychain::EntryNotFound)
        co_return ReadOutcome{};
    qCWarning(lcToken).noquote() << "cannot read the credential store:" << job->errorString();
    co_return ReadOutcome{false, true, {}};
}

QCoro::Task<KeyringWrite> writeEntry(QString service, QString token)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service);
    job->setTextData(token);
    auto run = runJob(job.get());
    const bool ended = co_await run;
    // After a time-out the job's error is not looked at, because the job has not finished.
    if (ended && job->error() == QKeychain::NoError)
        co_return KeyringWrite{true, {}};
    const QString error = ended ? job->errorString() : QStringLiteral("no answer");
    qCWarning(lcToken).noquote() << "cannot write the credential store:" << error;
    co_return KeyringWrite{false, error};
}

QCoro::Task<bool> deleteEntry(QString service)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service);
    auto run = runJob(job.get());
    const bool ended = co_await run;
    // An entry that was not there counts as removed, since the wanted state is reached.
    if (ended && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound))
        co_return true;
    qCWarning(lcToken).noquote() << "cannot remove from the credential store:"
                                 << (ended ? job->errorString() : QStringLiteral("no answer"));
    co_return false;
}

// Moves a token left in the preferences by an earlier installation. The
// preference is removed only once the credential store holds the token, so
// a failing credential store loses nothing.
QCoro::Task<std::optional<QString>> migrate(QPointer<PreferenceStore> preferences, QString service)
{
    if (!preferences)
        co_return std::nullopt;
    const QString legacy = preferences->getString(kPreferenceKey).value_or(QString());
    if (legacy.isEmpty())
        co_return std::nullopt;
    auto write = writeEntry(service, legacy);
    const KeyringWrite stored = co_await write;
    // The preferences may have gone during the write, hence the second check.
    if (stored && preferences) {
        auto removal = preferences->remove(kPreferenceKey);
        const bool removed = co_await removal;
        if (removed)
            qCInfo(lcToken)
                << "moved the sign-in token from the preferences to the credential store";
        else
            qCWarning(lcToken)
                << "token copied to the credential store; removing the preference failed";
    }
    // Returned even when the write failed: the token serves this run, and the preference that
    // stayed is tried again at the next load.
    co_return legacy;
}

QCoro::Task<std::optional<QString>> loadToken(QPointer<PreferenceStore> preferences,
                                              QString service)
{
    auto reading = readEntry(service);
    const ReadOutcome read = co_await reading;
    // A found entry ends the search, even an empty one; a missing entry and a failed read both go
    // on to the preferences.
    if (read.found)
        co_return read.text.isEmpty() ? std::nullopt : std::optional<QString>(read.text);
    auto migration = migrate(preferences, service);
    co_return co_await migration;
}

} // namespace

TokenStore::TokenStore(PreferenceStore& preferences, QString service)
    : m_preferences(&preferences), m_service(std::move(service))
{}

QCoro::Task<std::optional<QString>> TokenStore::load() const
{
    return loadToken(m_preferences, m_service);
}

QCoro::Task<KeyringWrite> TokenStore::save(QString token) const
{
    return writeEntry(m_service, std::move(token));
}

QCoro::Task<bool> TokenStore::remove() const
{
    return deleteEntry(m_service);
}
