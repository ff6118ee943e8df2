#pragma once

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <utility>

class QQmlEngine;
class QJSEngine;

// A locale as the translation lookup sees it: language and country code.
struct TranslationLocale
{
    QString languageCode;
    QString countryCode;

    QString name() const { return languageCode + QLatin1Char('_') + countryCode; }
    bool operator==(const TranslationLocale&) const = default;
};

// The texts shown for a few keys in English or Chinese, and the lookup that
// every user-visible text passes through. A text that is not a key of the
// current locale's table (most Chinese texts are not) shows as itself.
// The locale is set once at start-up; lookups run on the UI thread.
class ClashTranslations : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString localeName READ localeName NOTIFY localeChanged)

public:
    using Table = QHash<QString, QString>;
    // Parameter name and value; filled in this order.
    using Params = QList<std::pair<QString, QString>>;

    // Locale name ("en_US", "zh_CN") -> key -> text.
    static const QHash<QString, Table>& keys();

    // The locale for a stored "lan" value ("zh_CN"; a value without "_" is
    // taken as a bare language code), or the system's when it is empty.
    static TranslationLocale chooseLocale(const QString& lan, const QLocale& system);

    static ClashTranslations& instance();
    static ClashTranslations* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Start-up: the locale from the stored "lan" value or the system.
    void useLocaleSetting(const QString& lan);
    void setCurrentLocale(std::optional<TranslationLocale> locale);
    std::optional<TranslationLocale> currentLocale() const { return m_locale; }
    QString localeName() const { return m_locale ? m_locale->name() : QString(); }

    // The text for `key` in the current locale; the key itself when no table
    // of the same language holds it. A locale whose language has no table
    // (or no locale) reads the English table.
    QString translate(const QString& key) const;
    // As translate(), then every "@" + name replaced by its value.
    QString translate(const QString& key, const Params& params) const;

    static QString lookup(const QString& key, const std::optional<TranslationLocale>& locale);
    static QString fillParams(QString text, const Params& params);

    // QML: ClashTranslations.t("No Proxies"), .tp("Current using", {name: n}).
    Q_INVOKABLE QString t(const QString& key) const { return translate(key); }
    Q_INVOKABLE QString tp(const QString& key, const QVariantMap& params) const;

Q_SIGNALS:
    void localeChanged();

private:
    // One instance for C++ and QML alike; QML reaches it through create().
    ClashTranslations() = default;

    std::optional<TranslationLocale> m_locale;
};

// ClashTranslations::instance().translate(key): the text in the current locale.
QString translated(const QString& key);
