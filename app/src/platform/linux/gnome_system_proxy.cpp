#include "platform/linux/gnome_system_proxy.h"

#include <gio/gio.h>
#include <memory>
#include <stdexcept>

namespace {

const char kProxySchema[] = "org.gnome.system.proxy";

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

struct GFreeString
{
    void operator()(gchar* text) const { g_free(text); }
};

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
    g_settings_schema_unref(schema);
    return SettingsPtr(settings);
}

SettingsPtr openKindSettings(SystemProxy::Kind kind)
{
    return openSettings(QByteArray(kProxySchema) + '.' + systemProxyKindName(kind).toLatin1());
}

void check(gboolean written, const QByteArray& key)
{
    if (!written)
        throw std::runtime_error("cannot write GNOME proxy setting " + key.toStdString() +
                                 " (not writable)");
}

QString readString(GSettings* settings, const char* key)
{
    std::unique_ptr<gchar, GFreeString> value(g_settings_get_string(settings, key));
    return QString::fromUtf8(value.get());
}

} // namespace

bool GnomeSystemProxy::isAvailable()
{
    for (const char* suffix : {"", ".http", ".https", ".socks"}) {
        GSettingsSchema* schema = lookupSchema(QByteArray(kProxySchema) + suffix);
        if (!schema)
            return false;
        g_settings_schema_unref(schema);
    }
    return true;
}

void GnomeSystemProxy::apply(Kind kind, const QString& host, int port)
{
    requireValidProxyTarget(host, port);
    const SettingsPtr proxy = openSettings(kProxySchema);
    const SettingsPtr kindSettings = openKindSettings(kind);
    const QByteArray hostUtf8 = host.toUtf8();
    const QByteArray prefix = QByteArray(kProxySchema) + '.' + systemProxyKindName(kind).toLatin1();
    check(g_settings_set_string(kindSettings.get(), "host", hostUtf8.constData()),
          prefix + " host");
    check(g_settings_set_int(kindSettings.get(), "port", port), prefix + " port");
    check(g_settings_set_string(proxy.get(), "mode", "manual"), "mode");
    // Other programs read the backend, not our memory: write it out now.
    g_settings_sync();
}

void GnomeSystemProxy::clean()
{
    const SettingsPtr proxy = openSettings(kProxySchema);
    check(g_settings_set_string(proxy.get(), "mode", "none"), "mode");
    // Host and port are ours only when they point at this machine; a user's
    // own proxy server stays recorded for the next time they switch it on.
    for (Kind kind : {Kind::Http, Kind::Https, Kind::Socks}) {
        const SettingsPtr kindSettings = openKindSettings(kind);
        if (!isLoopbackProxyHost(readString(kindSettings.get(), "host")))
            continue;
        g_settings_reset(kindSettings.get(), "host");
        g_settings_reset(kindSettings.get(), "port");
    }
    g_settings_sync();
}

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
