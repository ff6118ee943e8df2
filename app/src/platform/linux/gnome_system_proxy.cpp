/*
 * Points GNOME's proxy settings at this program's proxies through GSettings and later gives back
 * what was there. apply() snapshots the user's values unless the settings are already ours, saves
 * them together with the applied port, and only then writes. clean() restores that snapshot, or
 * clears loopback entries when there is no backup. isOurs() links the two: it compares the
 * settings in force with the backup to decide whether a new snapshot is due and whether clean()
 * may touch the settings. The coroutine methods do this work without suspending.
 */
#include "platform/linux/gnome_system_proxy.h"

#include <QJsonValue>
#include <QLoggingCategory>
#include <gio/gio.h>
#include <memory>
#include <stdexcept>
#include <vector>

Q_LOGGING_CATEGORY(lcGnomeProxy, "corvel.gnome_system_proxy")

namespace {

const char kProxySchema[] = "org.gnome.system.proxy";

// These deleters release what GLib hands over to its caller, also when a failed check() throws
// halfway through.
struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

struct GFreeString
{
    void operator()(gchar* text) const { g_free(text); }
};
using GString = std::unique_ptr<gchar, GFreeString>;

struct GVariantUnref
{
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The caller owns the returned reference and must unref it; null means that the schema is not
// installed or that there is no schema source at all. TRUE extends the search to parent sources.
GSettingsSchema* lookupSchema(const QByteArray& id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id.constData(), TRUE) : nullptr;
}

// g_settings_new() aborts the process for a missing schema, so every schema
// is looked up first and a missing one becomes an error.
SettingsPtr openSettings(const QByteArray& id)
{
    GSettingsSchema* schema = lookupSchema(id);
    if (!schema)
        throw std::runtime_error("GNOME proxy settings schema " + id.toStdString() +
                                 " is not installed");
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // The settings object holds its own reference to the schema, so ours can go.
    g_settings_schema_unref(schema);
    return SettingsPtr(settings);
}

// The four schemas we read and write, opened together.
struct ProxySettings
{
    // If a later schema is missing, openSettings() throws and the members already opened are
    // released.
    SettingsPtr root = openSettings(kProxySchema);
    SettingsPtr http = openKind(SystemProxy::Kind::Http);
    SettingsPtr https = openKind(SystemProxy::Kind::Https);
    SettingsPtr socks = openKind(SystemProxy::Kind::Socks);

    static SettingsPtr openKind(SystemProxy::Kind kind)
    {
        return openSettings(QByteArray(kProxySchema) + '.' + systemProxyKindName(kind).toLatin1());
    }

    GSettings* of(SystemProxy::Kind kind) const
    {
        switch (kind) {
        case SystemProxy::Kind::Http:
            return http.get();
        case SystemProxy::Kind::Https:
            return https.get();
        case SystemProxy::Kind::Socks:
            break;
        }
        return socks.get();
    }
};

// The keys we save before changing anything: the ones we write, and the
// autoconfig address that a user's own automatic set-up relies on.
struct SavedKey
{
    std::optional<SystemProxy::Kind> kind; // none: the root schema
    const char* key;
};
// A key that apply() writes has to be listed here, or clean() could not give it back.
const SavedKey kSavedKeys[] = {
    {std::nullopt, "mode"},
    {std::nullopt, "autoconfig-url"},
    {std::nullopt, "ignore-hosts"},
    {SystemProxy::Kind::Http, "host"},
    {SystemProxy::Kind::Http, "port"},
    {SystemProxy::Kind::Https, "host"},
    {SystemProxy::Kind::Https, "port"},
    {SystemProxy::Kind::Socks, "host"},
    {SystemProxy::Kind::Socks, "port"},
};

// Builds the name under which a value is stored in the backup, such as "http.port", or plain
// "mode" for the root schema. Renaming one orphans the values in existing backups: restoreKey()
// would find nothing and reset the key.
QString savedName(const SavedKey& saved)
{
    const QString key = QString::fromLatin1(saved.key);
    return saved.kind ? systemProxyKindName(*saved.kind) + QLatin1Char('.') + key : key;
}

GSettings* settingsOf(const ProxySettings& settings, const SavedKey& saved)
{
    return saved.kind ? settings.of(*saved.kind) : settings.root.get();
}

// GSettings setters return FALSE when a key is not writable, for instance when an administrator
// has locked it.
void check(gboolean written, const QString& key)
{
    if (!written)
        throw std::runtime_error("cannot write GNOME proxy setting " + key.toStdString() +
                                 " (not writable)");
}

QString readString(GSettings* settings, const char* key)
{
    GString value(g_settings_get_string(settings, key));
    return QString::fromUtf8(value.get());
}

QStringList readStrings(GSettings* settings, const char* key)
{
    QStringList list;
    gchar** values = g_settings_get_strv(settings, key);
    for (gchar** value = values; value && *value; ++value)
        list << QString::fromUtf8(*value);
    g_strfreev(values);
    return list;
}

void writeStrings(GSettings* settings, const char* key, const QStringList& list)
{
    // utf8 owns the bytes that pointers refers to, so it must live until the call is done. GLib
    // finds the end of the list by the closing null.
    std::vector<QByteArray> utf8;
    std::vector<const gchar*> pointers;
    for (const QString& entry : list)
        utf8.push_back(entry.toUtf8());
    for (const QByteArray& entry : utf8)
        pointers.push_back(entry.constData());
    pointers.push_back(nullptr);
    check(g_settings_set_strv(settings, key, pointers.data()), QString::fromLatin1(key));
}

// Each saved key's own value as GVariant text, null when it has none (the
// schema's default is in force).
QJsonObject snapshot(const ProxySettings& settings)
{
    QJsonObject values;
    for (const SavedKey& saved : kSavedKeys) {
        VariantPtr value(g_settings_get_user_value(settingsOf(settings, saved), saved.key));
        if (!value) {
            values.insert(savedName(saved), QJsonValue::Null);
            continue;
        }
        // TRUE adds type annotations where the text alone would be ambiguous: an empty string list
        // prints as "@as []", which restoreKey() can parse without being told the type.
        GString printed(g_variant_print(value.get(), TRUE));
        values.insert(savedName(saved), QString::fromUtf8(printed.get()));
    }
    return values;
}

void restoreKey(GSettings* settings, const SavedKey& saved, const QJsonValue& value)
{
    // Covers both a stored null, where the user had no value of their own, and a name absent from
    // the backup. Resetting brings the schema's default back into force.
    if (!value.isString()) {
        g_settings_reset(settings, saved.key);
        return;
    }
    const QByteArray text = value.toString().toUtf8();
    const VariantPtr owned(g_variant_parse(nullptr, text.constData(), nullptr, nullptr, nullptr));
    GVariant* current = g_settings_get_value(settings, saved.key);
    // Text that does not parse leaves owned null. The type is compared with the current value's
    // because g_settings_set_value() treats a wrong type as a programming error and not as a
    // failure to report.
    const bool sameType = owned && g_variant_is_of_type(owned.get(), g_variant_get_type(current));
    g_variant_unref(current);
    if (!sameType) {
        // A hand-edited backup: the key goes back to its default instead.
        qCWarning(lcGnomeProxy).noquote()
            << "saved value of" << saved.key << "is unusable:" << text;
        g_settings_reset(settings, saved.key);
        return;
    }
    check(g_settings_set_value(settings, saved.key, owned.get()), QString::fromLatin1(saved.key));
}

void restore(const ProxySettings& settings, const QJsonObject& values)
{
    for (const SavedKey& saved : kSavedKeys)
        restoreKey(settingsOf(settings, saved), saved, values.value(savedName(saved)));
}

// Without a backup (settings left by a run from before backups existed):
// proxies off, and the entries that point at this machine removed.
void cleanWithoutBackup(const ProxySettings& settings)
{
    check(g_settings_set_string(settings.root.get(), "mode", "none"), QStringLiteral("mode"));
    for (SystemProxy::Kind kind : SystemProxy::kKinds) {
        GSettings* kindSettings = settings.of(kind);
        if (!isLoopbackProxyHost(readString(kindSettings, "host")))
            continue;
        g_settings_reset(kindSettings, "host");
        g_settings_reset(kindSettings, "port");
    }
}

QStringList withBypassHosts(QStringList hosts)
{
    // Adds only what is missing and keeps the user's own entries, so repeated calls do not make
    // the list grow.
    for (const QString& host : SystemProxy::bypassHosts())
        if (!hosts.contains(host))
            hosts << host;
    return hosts;
}

} // namespace

GnomeSystemProxy::GnomeSystemProxy(QString backupPath)
    : m_backup(QStringLiteral("gnome"), std::move(backupPath))
{}

bool GnomeSystemProxy::isAvailable()
{
    // Tests the same four schemas that ProxySettings opens, where a missing one would throw.
    for (const char* suffix : {"", ".http", ".https", ".socks"}) {
        GSettingsSchema* schema = lookupSchema(QByteArray(kProxySchema) + suffix);
        if (!schema)
            return false;
        g_settings_schema_unref(schema);
    }
    return true;
}

bool GnomeSystemProxy::isOurs() const
{
    return isOurs(m_backup.load());
}

bool GnomeSystemProxy::isOurs(const std::optional<QJsonObject>& backup) const
{
    // The settings count as ours when the mode is manual and at least one kind has a loopback host
    // with a port we know. If 8080 was recorded for http, a loopback host with port 8080 matches;
    // once another program changes the port to 3128, the record no longer does.
    const ProxySettings settings;
    if (readString(settings.root.get(), "mode") != QLatin1String("manual"))
        return false;
    const QJsonObject applied =
        backup ? backup->value(QStringLiteral("applied")).toObject() : QJsonObject();
    for (Kind kind : SystemProxy::kKinds) {
        GSettings* kindSettings = settings.of(kind);
        if (!isLoopbackProxyHost(readString(kindSettings, "host")))
            continue;
        const int port = g_settings_get_int(kindSettings, "port");
        // A kind with no recorded port yields -1, which no valid port equals.
        if (applied.value(systemProxyKindName(kind)).toInt(-1) == port)
            return true;
        // Besides the recorded ports, ownPort() is accepted when it is set, though not for Socks.
        if (kind != Kind::Socks && ownPort() > 0 && port == ownPort())
            return true;
    }
    return false;
}

void GnomeSystemProxy::apply(Kind kind, const QString& host, int port)
{
    // Comes first, so that a rejected target leaves both the backup and the settings untouched.
    requireValidProxyTarget(host, port);
    const ProxySettings settings;
    std::optional<QJsonObject> backup = m_backup.load();
    // The settings in force are the user's: they are what cleaning gives back.
    if (!isOurs(backup))
        backup = QJsonObject{{QStringLiteral("values"), snapshot(settings)}};
    QJsonObject applied = backup->value(QStringLiteral("applied")).toObject();
    // Ports add up while the settings remain ours: Http on 8080 followed by Socks on 1080 leaves
    // both recorded, and either one is enough for isOurs().
    applied.insert(systemProxyKindName(kind), port);
    backup->insert(QStringLiteral("applied"), applied);
    // Saved before anything changes, so a crash can never lose the user's values.
    m_backup.save(*backup);

    GSettings* kindSettings = settings.of(kind);
    const QByteArray hostUtf8 = host.toUtf8();
    const QString prefix = systemProxyKindName(kind) + QLatin1Char('.');
    check(g_settings_set_string(kindSettings, "host", hostUtf8.constData()),
          prefix + QStringLiteral("host"));
    check(g_settings_set_int(kindSettings, "port", port), prefix + QStringLiteral("port"));
    writeStrings(settings.root.get(), "ignore-hosts",
                 withBypassHosts(readStrings(settings.root.get(), "ignore-hosts")));
    // The mode is switched last, when the host, port and bypass list it brings into force have
    // been set.
    check(g_settings_set_string(settings.root.get(), "mode", "manual"), QStringLiteral("mode"));
    // Other programs read the backend, not our memory: write it out now.
    g_settings_sync();
}

void GnomeSystemProxy::clean()
{
    const std::optional<QJsonObject> backup = m_backup.load();
    if (!isOurs(backup)) {
        // Someone else's settings now: the saved ones are out of date.
        m_backup.remove();
        return;
    }
    const ProxySettings settings;
    if (backup)
        restore(settings, backup->value(QStringLiteral("values")).toObject());
    else
        cleanWithoutBackup(settings);
    // The backup is removed only after the restored values are written out. If restoring throws,
    // this point is not reached and the backup stays.
    g_settings_sync();
    m_backup.remove();
}

// co_return makes this a coroutine, so an exception from apply() is kept in the task and reaches
// whoever awaits it.
QCoro::Task<void> GnomeSystemProxy::setProxy(Kind kind, QString host, int port)
{
    apply(kind, host, port);
    co_return;
}

QCoro::Task<void> GnomeSystemProxy::cleanProxy()
{
    clean();
    co_return;
}

QCoro::Task<bool> GnomeSystemProxy::isSetByUs()
{
    co_return isOurs();
}
