/*
 * Keeps the preferences in a hash and mirrors the whole of it to one JSON file. load() fills the
 * hash, the getters read only the hash, and each setter or remover ends in setMany() or
 * removeMany(), which change it, announce the keys and call persist(). persist() turns the hash
 * into bytes on the calling thread and gives only those bytes to the writer thread. The hash has
 * no lock, so all calls belong on one thread.
 */
#include "base/preference_store.h"

#include "base/atomic_file.h"
#include "base/await_future.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcPrefs, "corvel.preferences")

namespace {

// Not owned: setInstance() deletes nothing, and the store clears the pointer itself when it is
// destroyed.
PreferenceStore* g_instance = nullptr;

QByteArray serialize(const QHash<QString, QVariant>& values)
{
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    QStringList keys = values.keys();
    keys.sort(); // stable file contents make diffs and tests readable
    for (const QString& key : keys) {
        const QVariant& v = values.value(key);
        const std::string k = key.toStdString();
        switch (v.typeId()) {
        case QMetaType::Bool:
            doc[k] = v.toBool();
            break;
        case QMetaType::LongLong:
            doc[k] = v.toLongLong();
            break;
        default:
            doc[k] = v.toString().toStdString();
        }
    }
    return QByteArray::fromStdString(doc.dump(2));
}

// The store holds exactly three kinds of value; anything integral becomes a
// 64-bit integer, anything else that is not a boolean is kept as text.
QVariant normalized(const QVariant& v)
{
    // The getters compare the exact stored type, so an int kept as Int would look absent to
    // getInt(). A double such as 1.5 becomes the text "1.5".
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QVariant::fromValue<qint64>(v.toLongLong());
    default:
        return v.toString();
    }
}

} // namespace

PreferenceStore::PreferenceStore(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath))
{
    m_writer.setMaxThreadCount(1);
}

PreferenceStore::~PreferenceStore()
{
    // Lets saves that are already queued run to their end before the members go.
    m_writer.waitForDone();
    // A newer store may have taken the place already; its pointer must stay.
    if (g_instance == this)
        g_instance = nullptr;
}

PreferenceStore* PreferenceStore::instance()
{
    return g_instance;
}

void PreferenceStore::setInstance(PreferenceStore* store)
{
    g_instance = store;
}

// Nothing here suspends: the file is read on the calling thread before the call returns.
QCoro::Task<void> PreferenceStore::open()
{
    load();
    co_return;
}

void PreferenceStore::load()
{
    QFile file(m_filePath);
    // A missing file is the normal first run: the store stays empty and no problem is recorded.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadProblem = QStringLiteral("cannot read %1: %2").arg(m_filePath, file.errorString());
        qCWarning(lcPrefs).noquote() << m_loadProblem;
        return;
    }
    const QByteArray bytes = file.readAll();
    // Closed before the rename below, which Windows refuses for an open file.
    file.close();

    // With the last argument false, bad JSON gives a discarded value instead of an exception. That
    // is not an object, so it takes the same path as a top-level array or an empty file.
    const auto doc = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    QStringList badKeys;
    if (doc.is_object()) {
        for (const auto& [key, value] : doc.items()) {
            const QString k = QString::fromStdString(key);
            // Good keys are kept even when others are not: {"a": 1, "b": 1.5} loads a, lists b as
            // bad and still moves the file aside.
            if (value.is_boolean())
                m_values.insert(k, value.get<bool>());
            else if (value.is_number_integer())
                m_values.insert(k, QVariant::fromValue<qint64>(value.get<qint64>()));
            else if (value.is_string())
                m_values.insert(k, QString::fromStdString(value.get<std::string>()));
            else
                badKeys << k;
        }
        if (badKeys.isEmpty())
            return;
    }

    // Keep the unreadable original beside the store so nothing is lost; the
    // next write creates a fresh file from what could be read.
    m_movedAsidePath =
        m_filePath + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // An empty path tells callers that no copy was set aside.
    if (!QFile::rename(m_filePath, m_movedAsidePath))
        m_movedAsidePath.clear();
    m_loadProblem = doc.is_object()
                        ? QStringLiteral("unsupported values for %1").arg(badKeys.join(u", "))
                        : QStringLiteral("not a JSON object");
    qCWarning(lcPrefs).noquote() << "preference file" << m_filePath << "was unreadable ("
                                 << m_loadProblem << "); kept as" << m_movedAsidePath;
}

// No conversion is tried: a key holding the integer 5 gives nullopt here, just as a missing key
// does.
std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::LongLong)
        return std::nullopt;
    return it->toLongLong();
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

QCoro::Task<bool> PreferenceStore::setString(const QString& key, const QString& value)
{
    return setMany({{key, value}});
}

QCoro::Task<bool> PreferenceStore::setInt(const QString& key, qint64 value)
{
    return setMany({{key, QVariant::fromValue<qint64>(value)}});
}

QCoro::Task<bool> PreferenceStore::setBool(const QString& key, bool value)
{
    return setMany({{key, value}});
}

// Not a coroutine itself, so the reference is read before it returns and callers may pass
// temporaries, as setString() does.
QCoro::Task<bool> PreferenceStore::setMany(const QVariantHash& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_values.insert(it.key(), normalized(it.value()));
    // A second loop, so a slot handling the first key already sees all the new values. If that
    // slot writes too, its save is queued first and the snapshot taken below includes its change.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        Q_EMIT changed(it.key());
    return persist();
}

QCoro::Task<bool> PreferenceStore::remove(const QString& key)
{
    return removeMany({key});
}

// Only keys that were present are announced, and a repeated key once. The store is saved even if
// nothing was removed, so the result still tells whether it is on disk.
QCoro::Task<bool> PreferenceStore::removeMany(const QStringList& keys)
{
    QStringList removed;
    for (const QString& key : keys) {
        if (m_values.remove(key) > 0)
            removed << key;
    }
    for (const QString& key : removed)
        Q_EMIT changed(key);
    return persist();
}

QCoro::Task<bool> PreferenceStore::persist()
{
    // Taken before the first suspension, so later changes cannot mix into this save. A failed save
    // does not undo the change in memory; the next one writes it again.
    const QByteArray snapshot = serialize(m_values);
    const QString path = m_filePath;
    QFuture<AtomicFile::Outcome> write = QtConcurrent::run(
        &m_writer, [path, snapshot] { return AtomicFile::write(path, snapshot); });
    const AtomicFile::Outcome outcome = co_await awaitFuture(std::move(write));
    if (!outcome.ok)
        qCWarning(lcPrefs).noquote()
            << "cannot save preferences to" << path << ":" << outcome.error;
    co_return outcome.ok;
}
