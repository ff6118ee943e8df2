#include "translation/clash_translation.h"

#include <QJSEngine>

TranslationLocale ClashTranslations::chooseLocale(const QString& lan, const QLocale& system)
{
    if (lan.isEmpty())
        return {QLocale::languageToCode(system.language()),
                QLocale::territoryToCode(system.territory())};
    // "zh_CN": language, country; further pieces are ignored. A bare "zh"
    // still finds its language's table through the same-language rule.
    const QStringList pieces = lan.split(QLatin1Char('_'));
    return {pieces.value(0), pieces.value(1)};
}

QString translated(const QString& key)
{
    return ClashTranslations::instance().translate(key);
}

ClashTranslations& ClashTranslations::instance()
{
    static ClashTranslations translations;
    return translations;
}

ClashTranslations* ClashTranslations::create(QQmlEngine*, QJSEngine*)
{
    ClashTranslations* translations = &instance();
    QJSEngine::setObjectOwnership(translations, QJSEngine::CppOwnership);
    return translations;
}

void ClashTranslations::useLocaleSetting(const QString& lan)
{
    setCurrentLocale(chooseLocale(lan, QLocale::system()));
}

void ClashTranslations::setCurrentLocale(std::optional<TranslationLocale> locale)
{
    if (m_locale == locale)
        return;
    m_locale = std::move(locale);
    Q_EMIT localeChanged();
}

QString ClashTranslations::translate(const QString& key) const
{
    return lookup(key, m_locale);
}

QString ClashTranslations::translate(const QString& key, const Params& params) const
{
    return fillParams(translate(key), params);
}

QString ClashTranslations::tp(const QString& key, const QVariantMap& params) const
{
    Params list;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        list.append({it.key(), it.value().toString()});
    return translate(key, list);
}

QString ClashTranslations::lookup(const QString& key,
                                  const std::optional<TranslationLocale>& locale)
{
    // No locale yet: start-up always sets one (the system's, at least) before
    // a screen shows.
    if (!locale)
        return key;
    const auto& tables = keys();
    const auto english = tables.constFind(QStringLiteral("en_US"));
    // A locale without a table of its language (French, Japanese, "C") reads
    // English: texts with parameters would otherwise show their bare key,
    // without the number they carry.
    const auto fallback = [&] { return english != tables.cend() ? english->value(key, key) : key; };
    const auto exact = tables.constFind(locale->name());
    if (exact != tables.cend() && exact->contains(key))
        return exact->value(key);
    // Any country of the same language: zh_TW reads zh_CN, en_GB reads en_US.
    const QString prefix = locale->languageCode + QLatin1Char('_');
    bool languageHasTable = exact != tables.cend();
    for (auto table = tables.cbegin(); table != tables.cend(); ++table) {
        if (!table.key().startsWith(prefix))
            continue;
        languageHasTable = true;
        if (table->contains(key))
            return table->value(key);
    }
    return languageHasTable ? key : fallback();
}

QString ClashTranslations::fillParams(QString text, const Params& params)
{
    for (const auto& [name, value] : params)
        text.replace(QLatin1Char('@') + name, value);
    return text;
}
