#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class PreferenceStore;
class QQmlEngine;
class QJSEngine;

// Light or dark look, chosen from the stored "dark_theme" flag. The root
// window binds its Material theme to `dark`, so changeTheme() restyles the
// running application at once.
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

    static ThemeController* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    bool isDark() const;
    ThemeType getThemeMode() const { return isDark() ? ThemeType::dark : ThemeType::light; }

    // Applies the look and stores the choice; completes once it is on disk.
    QCoro::Task<void> changeTheme(ThemeType type);

Q_SIGNALS:
    void themeChanged();

private:
    PreferenceStore& m_store;
};
