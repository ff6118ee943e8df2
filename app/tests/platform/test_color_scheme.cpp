/*
 * Checks the path of the desktop's light or dark preference from the settings portal to the theme.
 * Fake portal objects are exported on a PrivateBus under the portal's service name and object
 * path, PortalColorScheme reads and watches them as a client, and waitUntil gives replies and
 * signals time to arrive. The ThemeController tests leave D-Bus out: they use a FixedScheme set by
 * hand and a PreferenceStore on a scratch file for the user's choice. Classes with Q_OBJECT are
 * defined here, hence the moc include at the end.
 */
#include "base/preference_store.h"
#include "platform/linux/portal_color_scheme.h"
#include "private_bus.h"
#include "screen/controller/theme_controller.h"
#include "test_env.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Preference = ColorScheme::Preference;

const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The settings portal of a desktop that predates ReadOne: Read answers the
// value wrapped in one more variant.
class OldSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The portal's number: 1 is dark, 2 is light, 0 is no preference.
    uint scheme = 0;
    int reads = 0;

    // Stores only the color scheme, but emits the signal on every call, also for other keys or an
    // unchanged value, so a test can check what the watcher ignores.
    void change(const QString& group, const QString& key, uint value)
    {
        if (group == kGroup && key == kKey)
            scheme = value;
        Q_EMIT SettingChanged(group, key, QDBusVariant(value));
    }

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        ++reads;
        // The outer QDBusVariant is the method's return type and the inner one is the extra layer:
        // a scheme of 1 travels as a variant holding a variant holding 1.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(valueOf(group, key))));
    }

Q_SIGNALS:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

protected:
    QVariant valueOf(const QString& group, const QString& key) const
    {
        // An unknown setting is answered with text instead of a D-Bus error, so a request for the
        // wrong key cannot pass for a scheme number.
        return group == kGroup && key == kKey ? QVariant(scheme) : QVariant(QStringLiteral("?"));
    }
};

// Answers ReadOne and, by inheritance, Read. Both classes carry the same interface name, so a
// caller finds either method under it.
class SettingsPortal : public OldSettingsPortal
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& group, const QString& key)
    {
        ++reads;
        return QDBusVariant(valueOf(group, key));
    }
};

class PortalColorSchemeTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests need not check the bus
    // again.
    void SetUp() override { ASSERT_TRUE(m_bus.isRunning()); }

    bool publish(OldSettingsPortal& portal)
    {
        // Only a handle: the registrations belong to the named connection and outlast this
        // function, until m_bus closes it.
        QDBusConnection desktop = m_bus.connect(QStringLiteral("portal"));
        return desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
               desktop.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                      QDBusConnection::ExportAllSlots |
                                          QDBusConnection::ExportAllSignals);
    }
    std::unique_ptr<PortalColorScheme> watch()
    {
        // A connection of its own makes the watcher a separate client, so its calls pass through
        // the daemon like those of a real application.
        return std::make_unique<PortalColorScheme>(m_bus.connect(QStringLiteral("client")));
    }

    PrivateBus m_bus;
};

TEST(PortalValueTest, NumbersAsThePortalDefinesThem)
{
    // Only 1 and 2 carry a preference. Variant layers are peeled off first, one or two deep here;
    // an unknown number, text or an invalid value counts as no preference.
    const struct
    {
        QVariant value;
        Preference expected;
    } cases[] = {
        {QVariant(0u), Preference::NoPreference},
        {QVariant(1u), Preference::Dark},
        {QVariant(2u), Preference::Light},
        {QVariant(3u), Preference::NoPreference},
        {QVariant::fromValue(QDBusVariant(1u)), Preference::Dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(2u)))),
         Preference::Light},
        {QVariant(QStringLiteral("dark")), Preference::NoPreference},
        {QVariant(), Preference::NoPreference},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortalColorScheme::fromPortalValue(c.value), c.expected)
            << c.value.typeName() << " " << c.value.toString().toStdString();
}

// Current portals answer ReadOne; older ones only Read, one variant deeper.
TEST(PortalStartTest, ReadsThePreferenceFromCurrentAndOlderPortals)
{
    for (const uint value : {1u, 2u}) {
        for (const bool older : {false, true}) {
            SCOPED_TRACE(std::to_string(value) + (older ? " Read" : " ReadOne"));
            // A new bus per pass frees the service and connection names for reuse. It is declared
            // first so that it is destroyed last, after the watcher and the portals.
            PrivateBus bus;
            ASSERT_TRUE(bus.isRunning());
            SettingsPortal current;
            OldSettingsPortal previous;
            OldSettingsPortal& portal = older ? previous : current;
            portal.scheme = value;
            QDBusConnection desktop = bus.connect(QStringLiteral("portal"));
            ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
            ASSERT_TRUE(desktop.registerObject(
                QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
            PortalColorScheme watcher(bus.connect(QStringLiteral("client")));
            const Preference expected = value == 1 ? Preference::Dark : Preference::Light;
            EXPECT_TRUE(waitUntil([&] { return watcher.current() == expected; }));
        }
    }
}

TEST_F(PortalColorSchemeTest, FollowsTheDesktopsChanges)
{
    SettingsPortal portal;
    portal.scheme = 2;
    ASSERT_TRUE(publish(portal));
    auto scheme = watch();
    // The first answer has to be in before the spy is attached, or it would be counted as a
    // change.
    ASSERT_TRUE(waitUntil([&] { return scheme->current() == Preference::Light; }));
    QSignalSpy changed(scheme.get(), &ColorScheme::changed);

    portal.change(kGroup, kKey, 1);
    ASSERT_TRUE(waitUntil([&] { return scheme->current() == Preference::Dark; }));
    EXPECT_EQ(changed.size(), 1);

    // Other settings, and the same value again, change nothing.
    portal.change(kGroup, QStringLiteral("accent-color"), 2);
    portal.change(QStringLiteral("org.gnome.desktop.interface"), kKey, 2);
    portal.change(kGroup, kKey, 1);
    // Doubles as an end marker: signals from one sender arrive in order, so once this value is
    // seen the three before it have been handled. The count of 2 is dark, then no preference.
    portal.change(kGroup, kKey, 0);
    ASSERT_TRUE(waitUntil([&] { return scheme->current() == Preference::NoPreference; }));
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(PortalColorSchemeTest, WithoutAPortalThereIsNoPreference)
{
    auto scheme = watch();
    QSignalSpy changed(scheme.get(), &ColorScheme::changed);
    // Long enough for the failed call to come back.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(scheme->current(), Preference::NoPreference);
    EXPECT_EQ(changed.size(), 0);
}

// A desktop preference the test sets by hand.
class FixedScheme : public ColorScheme
{
public:
    Preference preference = Preference::NoPreference;
    Preference current() const override { return preference; }
    void set(Preference next)
    {
        // Stored before the signal, so a slot that calls current() already gets the new value.
        preference = next;
        Q_EMIT changed();
    }
};

// The stored choice wins; without one the desktop decides, as it changes.
TEST(ThemeFollowsTheDesktopTest, StoredChoiceWinsElseTheDesktopDecides)
{
    const struct
    {
        const char* name;
        // Empty means the key is never written, which differs from a stored false: with a dark
        // desktop the first gives dark, the second light.
        std::optional<bool> stored;
        Preference desktop;
        bool dark;
    } cases[] = {
        {"nothing stored, desktop dark", std::nullopt, Preference::Dark, true},
        {"nothing stored, desktop light", std::nullopt, Preference::Light, false},
        {"nothing stored, no preference", std::nullopt, Preference::NoPreference, false},
        {"light stored, desktop dark", false, Preference::Dark, false},
        {"dark stored, desktop light", true, Preference::Light, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        PreferenceStore store(scratch.filePath(QStringLiteral("prefs.json")));
        runTask(store.open());
        if (c.stored)
            runTask(store.setBool(QStringLiteral("dark_theme"), *c.stored));
        ThemeController theme(store);
        auto desktop = std::make_unique<FixedScheme>();
        // No changed() is emitted here, so the expected result depends on followSystemScheme
        // reading the current value at once.
        desktop->preference = c.desktop;
        theme.followSystemScheme(std::move(desktop));
        EXPECT_EQ(theme.isDark(), c.dark);
    }
}

TEST(ThemeFollowsTheDesktopTest, RestylesWhenTheDesktopChangesUntilTheUserChooses)
{
    ScratchDir scratch;
    PreferenceStore store(scratch.filePath(QStringLiteral("prefs.json")));
    runTask(store.open());
    ThemeController theme(store);
    auto owned = std::make_unique<FixedScheme>();
    // Kept to drive the scheme after ownership has moved to the theme.
    FixedScheme* desktop = owned.get();
    QSignalSpy restyled(&theme, &ThemeController::themeChanged);
    theme.followSystemScheme(std::move(owned));
    // No preference leaves the theme light as it was, so there is nothing to restyle.
    EXPECT_EQ(restyled.size(), 0);

    desktop->set(Preference::Dark);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(restyled.size(), 1);

    runTask(theme.changeTheme(ThemeController::ThemeType::light));
    EXPECT_FALSE(theme.isDark());
    // Taken as a baseline, so the test does not depend on how many signals the choice itself
    // causes.
    const qsizetype afterChoice = restyled.size();
    // The value is dark already, but set() emits changed() regardless, so the controller does get
    // a signal to ignore.
    desktop->set(Preference::Dark);
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(restyled.size(), afterChoice) << "a stored choice is not restyled by the desktop";
}

} // namespace

#include "test_color_scheme.moc"
