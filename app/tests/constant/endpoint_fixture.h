#pragma once

#include "log_capture.h"

#include <QString>
#include <demo_panel_process.h>
#include <gtest/gtest.h>

// A test against the demo provider on loopback: Constant starts afresh,
// configured to discover that provider, and every switch is cleared. One
// provider process serves every test of the executable.
class EndpointTest : public ::testing::Test
{
public:
    using Json = corvel::demo::testing::DemoPanelProcess::Json;

protected:
    void SetUp() override;
    void TearDown() override;

    static corvel::demo::testing::DemoPanelProcess& demo();
    static void setSwitch(const Json& request);
    // "http://127.0.0.1:<port>"
    static QString address(int port);
    static QString apiAddress() { return address(demo().apiPort()); }
    static QString innerAddress() { return address(demo().innerPort()); }
    static QString panelAddress() { return address(demo().panelPort()); }

    LogCapture logs;
};
