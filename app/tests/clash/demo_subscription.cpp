/*
 * Starts a demo panel whose nodes lead to the local SOCKS5 server, then rebuilds the client's
 * global settings so that panel discovery and both ports point at it. Signing in and fetching the
 * subscription run through the ordinary panel client, so they rely on the settings the constructor
 * installed. The shared panel client is reset on construction and again on destruction, which
 * keeps one test's client out of the next.
 */
#include "demo_subscription.h"

#include "constant/constant.h"
#include "service/panel/panel_proxy.h"
#include "settings/app_settings.h"
#include "test_env.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

// m_socks is declared before m_panel, so its port is known when the panel's arguments are built,
// and it outlives the panel on destruction.
DemoSubscription::DemoSubscription(quint16 controllerPort, quint16 mixedPort)
    : m_panel(std::make_unique<corvel::demo::testing::DemoPanelProcess>(
          std::vector<std::string>{"--socks-port", std::to_string(m_socks.port())}))
{
    QStringList hosts;
    for (int i = 0; i < 3; ++i)
        hosts << QString::fromStdString(m_panel->address(m_panel->discoveryPort(i)));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("CORVEL_DISCOVERY_HOSTS"), hosts.join(u','));
    environment.insert(QStringLiteral("CORVEL_CONTROLLER_PORT"), QString::number(controllerPort));
    environment.insert(QStringLiteral("CORVEL_MIXED_PORT"), QString::number(mixedPort));
    Constant::resetForTests();
    PanelProxy::resetSharedClientForTests();
    Constant::useSettings(
        AppSettings::load({AppSettings::packagedDefaultsPath(), QString(), environment}));
}

DemoSubscription::~DemoSubscription()
{
    PanelProxy::resetSharedClientForTests();
}

QString DemoSubscription::subscriptionUrl(const QString& email, const QString& password)
{
    const PanelProxy panel;
    const LoginResult login = runTask(panel.login(email, password));
    EXPECT_TRUE(login.isSuccess);
    // EXPECT_TRUE does not stop the run, so a failed sign-in has to leave here before authData is
    // dereferenced.
    if (!login.authData)
        return {};
    const std::optional<Subscribe> subscribe = runTask(panel.getSubscribe(*login.authData));
    EXPECT_TRUE(subscribe && subscribe->subscribeUrl);
    return subscribe ? subscribe->subscribeUrl.value_or(QString()) : QString();
}

void DemoSubscription::setSubscriptionSwitch(const nlohmann::ordered_json& value)
{
    m_panel->setSwitch({{"reset", true}, {"subscription", value}});
}
