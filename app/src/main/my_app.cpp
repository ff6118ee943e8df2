#include "main/my_app.h"

#include "base/preference_store.h"
#include "translation/clash_translation.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcMyApp, "corvel.my_app")

MyApp::MyApp(QObject* parent) : QObject(parent)
{
    // Where the statically linked module keeps its qmldir and QML files.
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QUrl MyApp::defaultMainQml()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Corvel/qml/Main.qml"));
}

bool MyApp::start()
{
    // The locale from "lan" or the system's, for our lookups and for the
    // toolkit's own built-in texts alike.
    const PreferenceStore* store = PreferenceStore::instance();
    ClashTranslations& translations = ClashTranslations::instance();
    translations.useLocaleSetting(
        store ? store->getString(QStringLiteral("lan")).value_or(QString()) : QString());
    if (const auto locale = translations.currentLocale())
        QLocale::setDefault(QLocale(locale->name()));
    m_engine.load(m_mainQml);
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
