#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

class ColorScheme;
class PreferenceStore;
class QQmlEngine;
class QJSEngine;

// Light or dark look, chosen from the stored "dark_theme" flag; while the
// user has stored no choice, the desktop's preference decides and is
// followed as it changes. The root window binds its Material theme to
// `dark`, so changeTheme() restyles the running application at once.
class ThemeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY themeChanged)

public:
    enum class ThemeType { light, dark };
    Q_ENUM(ThemeType)

    explicit ThemeController(PreferenceStore& store, QObject* parent = nullptr);
    ~ThemeController() override;

    static ThemeController* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    bool isDark() const;
    // The desktop's preference to follow while nothing is stored.
    void followSystemScheme(std::unique_ptr<ColorScheme> scheme);
    ThemeType getThemeMode() const { return isDark() ? ThemeType::dark : ThemeType::light; }

    // Applies the look and stores the choice; completes once it is on disk.
    QCoro::Task<void> changeTheme(ThemeType type);

Q_SIGNALS:
    void themeChanged();

private:
    PreferenceStore& m_store;
    std::unique_ptr<ColorScheme> m_systemScheme;
};
