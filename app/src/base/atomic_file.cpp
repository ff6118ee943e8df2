#include "base/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace AtomicFile {

Outcome write(const QString& path, const QByteArray& contents, QFileDevice::Permissions permissions)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return {false, QStringLiteral("cannot create folder %1").arg(info.absolutePath())};

    // QSaveFile writes to a temporary file, syncs it to disk on commit and
    // renames it over the target; nothing is renamed when a step fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, file.errorString()};
    file.setPermissions(permissions);
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return {false, file.errorString()};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}};
}

} // namespace AtomicFile
