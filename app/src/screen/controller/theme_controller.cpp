/*
 * Answers whether the look is dark from two sources, the stored flag first and the system scheme
 * second, and emits themeChanged when the answer may have altered. The answer is not cached, so
 * changeTheme() only writes to the store, and the store's own signal brings the update back.
 */
#include "screen/controller/theme_controller.h"

#include "base/preference_store.h"
#include "base/service_registry.h"
#include "platform/color_scheme.h"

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

ThemeController::~ThemeController() = default;

void ThemeController::followSystemScheme(std::unique_ptr<ColorScheme> scheme)
{
    const bool wasDark = isDark();
    m_systemScheme = std::move(scheme);
    if (m_systemScheme) {
        connect(m_systemScheme.get(), &ColorScheme::changed, this, [this] {
            // This tests whether a choice is stored, not its value: a stored false also silences
            // the system's changes.
            if (!m_store.getBool(kDarkTheme))
                Q_EMIT themeChanged();
        });
    }
    if (isDark() != wasDark)
        Q_EMIT themeChanged();
}

ThemeController* ThemeController::create(QQmlEngine*, QJSEngine*)
{
    auto* controller = ServiceRegistry::instance().find<ThemeController>();
    // Without this the QML engine could take ownership of the object returned by create() and
    // delete it while the registry still hands it out.
    if (controller)
        QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

bool ThemeController::isDark() const
{
    if (const std::optional<bool> chosen = m_store.getBool(kDarkTheme))
        return *chosen;
    return m_systemScheme && m_systemScheme->current() == ColorScheme::Preference::Dark;
}

QCoro::Task<void> ThemeController::changeTheme(ThemeType type)
{
    // The store emits `changed`, which restyles the window before the write lands.
    co_await m_store.setBool(kDarkTheme, type == ThemeType::dark);
}
