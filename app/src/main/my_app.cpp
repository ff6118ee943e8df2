#include "main/my_app.h"

#include "base/preference_store.h"

#include <QLoggingCategory>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcMyApp, "corvel.my_app")

MyApp::MyApp(QObject* parent) : QObject(parent)
{
    // Where the statically linked module keeps its qmldir and QML files.
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QLocale MyApp::chooseLocale(const PreferenceStore& store)
{
    const QString lan = store.getString(QStringLiteral("lan")).value_or(QString());
    if (lan.isEmpty())
        return QLocale::system();
    const QStringList parts = lan.split(u'_');
    // QLocale understands "language_COUNTRY"; further pieces are ignored.
    const QString name = parts.size() >= 2 ? parts.at(0) + u'_' + parts.at(1) : parts.at(0);
    return QLocale(name);
}

bool MyApp::start()
{
    if (const PreferenceStore* store = PreferenceStore::instance())
        QLocale::setDefault(chooseLocale(*store));
    m_engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvel/qml/Main.qml")));
    if (m_engine.rootObjects().isEmpty()) {
        qCCritical(lcMyApp) << "the main window could not be loaded";
        return false;
    }
    return true;
}

QQuickWindow* MyApp::window() const
{
    const auto roots = m_engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}
