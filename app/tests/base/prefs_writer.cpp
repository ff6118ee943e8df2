#include "base/preference_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <cstdio>

// Writes ever-growing versions of one store until killed; the test kills it
// at random moments and checks that the file on disk is always whole.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PreferenceStore store(QString::fromLocal8Bit(argv[1]));
    QCoro::waitFor(store.open());
    const QString filler(4096, QLatin1Char('x'));
    // Each version holds a counter and a payload that names the same counter,
    // so a torn or mixed file is detectable.
    for (qint64 i = 0;; ++i) {
        QCoro::waitFor(store.setMany({{QStringLiteral("counter"), i},
                                      {QStringLiteral("payload"), filler + QString::number(i)}}));
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
