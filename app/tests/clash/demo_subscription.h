#pragma once

#include "local_servers.h"

#include <QString>
#include <demo_panel_process.h>
#include <memory>

// The demo provider on loopback with its nodes leading to a real SOCKS5
// server, and the client's settings pointed at it (discovery hosts, plus the
// given control and mixed ports).
class DemoSubscription
{
public:
    static constexpr auto kEmail = "demo@corvel.local";
    static constexpr auto kPassword = "corvel-demo-2026";
    // The demo account's nodes are named after its plan.
    static constexpr auto kNode1 = "演示节点 01 - 标准版";
    static constexpr auto kNode2 = "演示节点 02 - 标准版";
    static constexpr auto kNode3 = "演示节点 03 - 标准版";
    static constexpr auto kGroup = "节点选择";

    DemoSubscription(quint16 controllerPort, quint16 mixedPort);
    ~DemoSubscription();

    corvel::demo::testing::DemoPanelProcess& panel() { return *m_panel; }
    // Signs in with the panel API and answers the account's subscription address.
    QString subscriptionUrl(const QString& email = QString::fromLatin1(kEmail),
                            const QString& password = QString::fromLatin1(kPassword));
    // Sets the subscription's switch ("reset" first); null clears it.
    void setSubscriptionSwitch(const nlohmann::ordered_json& value);

private:
    MicroSocks m_socks;
    std::unique_ptr<corvel::demo::testing::DemoPanelProcess> m_panel;
};
