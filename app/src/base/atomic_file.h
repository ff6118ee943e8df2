#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Replaces a file's contents so that readers and crashes only ever see the old
// or the new bytes: write a temporary file beside it, flush it to disk, then
// rename it over the target.
namespace AtomicFile {

struct Outcome
{
    bool ok = false;
    QString error;
};

Outcome write(const QString& path, const QByteArray& contents,
              QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                     QFileDevice::WriteOwner);

} // namespace AtomicFile
