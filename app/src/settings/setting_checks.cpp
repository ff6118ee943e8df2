/*
 * Decides which settings exist and turns candidate values into the one form the program stores, a
 * list of strings. fromJson() and fromText() deal with what differs between a file and an
 * environment variable, such as JSON types or commas, and hand the strings to checkOne(), which
 * picks the check for the kind. A JSON switch is the exception, being converted on the spot. A
 * refused value gives nullopt and a reason in *error, which must therefore point to a string.
 */
#include "settings/setting_checks.h"

#include <QRegularExpression>
#include <QUrl>

namespace SettingChecks {

namespace {

std::optional<QString> checkToken(const QString& value, QString* error)
{
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    if (!token.match(value).hasMatch()) {
        *error = QStringLiteral("must be a non-empty run of letters, digits and -._~");
        return std::nullopt;
    }
    return value;
}

bool isWebAddress(const QUrl& url)
{
    // StrictMode at the callers only makes a malformed text invalid; scheme and host need their
    // own tests, because a relative path is a valid QUrl too. An address with a user name or
    // password is refused.
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

std::optional<QString> checkAddress(const QString& value, QString* error)
{
    if (!isWebAddress(QUrl(value, QUrl::StrictMode))) {
        *error = QStringLiteral("\"%1\" is not an http or https address").arg(value);
        return std::nullopt;
    }
    return value;
}

// Paths are appended to base addresses by plain concatenation, so a base
// must end at the host or port; one trailing slash is dropped.
std::optional<QString> checkBaseAddress(QString value, QString* error)
{
    // Only one slash goes: a value ending in "//" keeps the path "/" and fails the test below.
    if (value.endsWith(u'/'))
        value.chop(1);
    const QUrl url(value, QUrl::StrictMode);
    if (!isWebAddress(url) || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("\"%1\" is not a base address (http(s)://host[:port])").arg(value);
        return std::nullopt;
    }
    return value;
}

std::optional<QString> checkPort(const QString& value, QString* error)
{
    bool ok = false;
    const int port = value.toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        *error = QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(value);
        return std::nullopt;
    }
    // Writing the number back gives one spelling: "0080" is stored as "80". The range test above
    // also lets AppSettings narrow it to quint16 without loss.
    return QString::number(port);
}

// Kept as "true" or "false".
std::optional<QString> checkSwitch(const QString& value, QString* error)
{
    // Any letter case is accepted, but the result must be exactly "true" or "false", since
    // AppSettings compares it with "true".
    const QString word = value.toLower();
    if (word == u"1" || word == u"true" || word == u"on" || word == u"yes")
        return QStringLiteral("true");
    if (word == u"0" || word == u"false" || word == u"off" || word == u"no")
        return QStringLiteral("false");
    *error = QStringLiteral("\"%1\" is not on or off (true/false, 1/0, on/off, yes/no)").arg(value);
    return std::nullopt;
}

std::optional<QStringList> checkOne(Kind kind, const QStringList& items, QString* error)
{
    if (kind == Kind::BaseAddressList) {
        if (items.isEmpty()) {
            *error = QStringLiteral("needs at least one address");
            return std::nullopt;
        }
        QStringList checked;
        // One bad item refuses the whole list, so a setting never ends up with part of its
        // addresses; the layer below stays instead.
        for (const QString& item : items) {
            const auto base = checkBaseAddress(item, error);
            if (!base)
                return std::nullopt;
            checked << *base;
        }
        return checked;
    }
    // value(0) gives an empty string for an empty list, which each of the four checks refuses.
    const QString item = items.value(0);
    const auto single = kind == Kind::Token    ? checkToken(item, error)
                        : kind == Kind::Port   ? checkPort(item, error)
                        : kind == Kind::Switch ? checkSwitch(item, error)
                                               : checkAddress(item, error);
    if (!single)
        return std::nullopt;
    return QStringList{*single};
}

} // namespace

const std::vector<Key>& keys()
{
    // A row here is enough for a key to be read from files and from its variable. The fourth entry
    // is the fallback; rows without one rely on a layer for their value.
    static const std::vector<Key> table = {
        {"client_key", "CORVEL_CLIENT_KEY", Kind::Token},
        {"endpoint_token", "CORVEL_ENDPOINT_TOKEN", Kind::Token},
        {"discovery_hosts", "CORVEL_DISCOVERY_HOSTS", Kind::BaseAddressList},
        {"version_hosts", "CORVEL_VERSION_HOSTS", Kind::BaseAddressList},
        {"latency_probe_url", "CORVEL_LATENCY_PROBE_URL", Kind::Address},
        {"network_probe_url", "CORVEL_NETWORK_PROBE_URL", Kind::Address},
        {"avatar_base_url", "CORVEL_AVATAR_BASE_URL", Kind::Address},
        {"controller_port", "CORVEL_CONTROLLER_PORT", Kind::Port, "22345"},
        {"mixed_port", "CORVEL_MIXED_PORT", Kind::Port, "7896"},
        {"reconnect_on_start", "CORVEL_RECONNECT_ON_START", Kind::Switch, "true"},
        {"allow_other_devices", "CORVEL_ALLOW_OTHER_DEVICES", Kind::Switch, "false"},
    };
    return table;
}

const Key* find(const QString& name)
{
    // The name must match exactly, case included. The returned pointer leads into the static
    // table, which is never changed, so it stays valid after the call.
    for (const Key& key : keys()) {
        if (name == QLatin1String(key.name))
            return &key;
    }
    return nullptr;
}

std::optional<QStringList> fromJson(Kind kind, const nlohmann::json& value, QString* error)
{
    if (kind == Kind::BaseAddressList) {
        if (!value.is_array()) {
            *error = QStringLiteral("must be a list of texts");
            return std::nullopt;
        }
        QStringList items;
        for (const auto& item : value) {
            if (!item.is_string()) {
                *error = QStringLiteral("must be a list of texts");
                return std::nullopt;
            }
            items << QString::fromStdString(item.get<std::string>());
        }
        return checkOne(kind, items, error);
    }
    if (kind == Kind::Port) {
        // Both "7896" in quotes and 7896.0 are refused here. The range is left to checkPort():
        // 70000 passes this test, becomes "70000" and fails there.
        if (!value.is_number_integer()) {
            *error = QStringLiteral("must be a whole number");
            return std::nullopt;
        }
        return checkOne(kind, {QString::number(value.get<qint64>())}, error);
    }
    // Stricter than the environment form: the words "on" or "yes" and the number 1 are refused in
    // a file.
    if (kind == Kind::Switch) {
        if (!value.is_boolean()) {
            *error = QStringLiteral("must be true or false");
            return std::nullopt;
        }
        return QStringList{QLatin1String(value.get<bool>() ? "true" : "false")};
    }
    if (!value.is_string()) {
        *error = QStringLiteral("must be a text");
        return std::nullopt;
    }
    return checkOne(kind, {QString::fromStdString(value.get<std::string>())}, error);
}

std::optional<QStringList> fromText(Kind kind, const QString& value, QString* error)
{
    if (kind != Kind::BaseAddressList)
        return checkOne(kind, {value.trimmed()}, error);
    QStringList items;
    // Blank items vanish, so "a, ,b," gives "a" and "b". A value of commas alone gives an empty
    // list, which checkOne() refuses.
    for (const QString& item : value.split(u',', Qt::SkipEmptyParts)) {
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    }
    return checkOne(kind, items, error);
}

} // namespace SettingChecks
