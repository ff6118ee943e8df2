/*
 * Keeps the desktop's light or dark preference up to date over D-Bus. The constructor subscribes
 * to changes and then asks for the current value; the reply and later signals both pass through
 * fromPortalValue into setPreference, which alone stores the value and announces it. Until the
 * first answer arrives the preference stays at its default.
 */
#include "platform/linux/portal_color_scheme.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcColorScheme, "corvel.portal_color_scheme")

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject* parent)
    : ColorScheme(parent), m_bus(std::move(bus))
{
    // The slot's types are looked up by name: QDBusVariant must be known to
    // the meta-type system first, or the connection is refused.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing before the first read means a change made in between is still reported.
    if (!m_bus.connect(kPortalService, kPortalPath, kSettingsInterface,
                       QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant))))
        qCWarning(lcColorScheme).noquote()
            << "cannot follow the desktop portal's colour scheme:" << m_bus.lastError().message();
    // ReadOne came with version 2 of the interface; Read answers everywhere.
    read(QStringLiteral("ReadOne"));
}

PortalColorScheme::Preference PortalColorScheme::fromPortalValue(const QVariant& value)
{
    QVariant inner = value;
    // Read wraps the number twice and ReadOne once, so the layers are peeled until none is left:
    // variant(variant(1)) becomes 1, which is Dark.
    while (inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (ok && scheme == 1)
        return Preference::Dark;
    if (ok && scheme == 2)
        return Preference::Light;
    // Covers 0, numbers the code doesn't know and values that are not numbers at all.
    return Preference::NoPreference;
}

void PortalColorScheme::read(const QString& method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, method);
    call << kAppearanceGroup << kKey;
    // The call is asynchronous, so construction never waits for the portal. As a child of this
    // object the watcher goes away with it, and a late reply then reaches nobody.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* finished) {
                // Deferred, because the watcher is still emitting the signal being handled.
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ReplyMessage) {
                    // A reply without arguments yields an invalid variant, which counts as no
                    // preference.
                    setPreference(fromPortalValue(reply.arguments().value(0)));
                    return;
                }
                // The test on the method name limits the fallback to one retry: a failing Read
                // ends in the log line below.
                if (method == u"ReadOne" &&
                    reply.errorName() == u"org.freedesktop.DBus.Error.UnknownMethod") {
                    read(QStringLiteral("Read"));
                    return;
                }
                qCInfo(lcColorScheme).noquote()
                    << "no colour scheme from the desktop portal:" << reply.errorMessage();
            });
}

void PortalColorScheme::onSettingChanged(const QString& group, const QString& key,
                                         const QDBusVariant& value)
{
    // The signal fires for every portal setting, so other groups and keys are dropped.
    if (group == kAppearanceGroup && key == kKey)
        setPreference(fromPortalValue(value.variant()));
}

void PortalColorScheme::setPreference(Preference preference)
{
    if (preference == m_preference)
        return;
    // Stored before the signal, so a listener that calls current() gets the new value.
    m_preference = preference;
    Q_EMIT changed();
}
