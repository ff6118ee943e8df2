#include "screen/controller/theme_controller.h"

#include "base/preference_store.h"
#include "base/service_registry.h"

#include <QJSEngine>

namespace {
const QString kDarkTheme = QStringLiteral("dark_theme");
}

ThemeController::ThemeController(PreferenceStore& store, QObject* parent)
    : QObject(parent), m_store(store)
{
    connect(&m_store, &PreferenceStore::changed, this, [this](const QString& key) {
        if (key == kDarkTheme)
            Q_EMIT themeChanged();
    });
}

ThemeController* ThemeController::create(QQmlEngine*, QJSEngine*)
{
    auto* controller = ServiceRegistry::instance().find<ThemeController>();
    if (controller)
        QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

bool ThemeController::isDark() const
{
    return m_store.getBool(kDarkTheme).value_or(false);
}

QCoro::Task<void> ThemeController::changeTheme(ThemeType type)
{
    // The store emits `changed`, which restyles the window before the write lands.
    co_await m_store.setBool(kDarkTheme, type == ThemeType::dark);
}
