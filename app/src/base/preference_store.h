#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariant>
#include <optional>

// The persistent key-value store of strings, integers and booleans.
// Reads are answered at once from memory; writes update memory at once and
// complete when the whole store is on disk. The file is replaced atomically
// (temporary file, fsync, rename) with owner-only permissions, so a crash
// leaves either the old or the new contents. A file that cannot be read is
// moved aside and reported, never silently dropped.
class PreferenceStore : public QObject
{
    Q_OBJECT

public:
    explicit PreferenceStore(QString filePath, QObject* parent = nullptr);
    ~PreferenceStore() override;

    // The store opened by start-up; null before that.
    static PreferenceStore* instance();
    static void setInstance(PreferenceStore* store);

    // Reads the file. Completes when the store is ready; never fails outward:
    // a problem is kept in loadProblem() and the store starts empty.
    QCoro::Task<void> open();

    QString filePath() const { return m_filePath; }
    QString loadProblem() const { return m_loadProblem; }
    QString movedAsidePath() const { return m_movedAsidePath; }

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    bool containsKey(const QString& key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }

    // Each completes with true once the change is durable on disk.
    QCoro::Task<bool> setString(const QString& key, const QString& value);
    QCoro::Task<bool> setInt(const QString& key, qint64 value);
    QCoro::Task<bool> setBool(const QString& key, bool value);
    QCoro::Task<bool> remove(const QString& key);
    // Several keys in one durable write.
    QCoro::Task<bool> removeMany(const QStringList& keys);
    // Sets several keys in one durable write, so readers never see half of them.
    QCoro::Task<bool> setMany(const QVariantHash& values);

Q_SIGNALS:
    void changed(const QString& key);

private:
    QCoro::Task<bool> persist();
    void load();

    QString m_filePath;
    QHash<QString, QVariant> m_values;
    QString m_loadProblem;
    QString m_movedAsidePath;
    // One writer thread: snapshots reach the disk in the order they were taken.
    QThreadPool m_writer;
};
