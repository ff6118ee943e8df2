/*
 * Points Constant at one demo provider process and restores a known state around each test.
 * SetUp() clears the provider's switches and what Constant and PanelProxy keep, then loads
 * settings that name the process's own ports and hands them to Constant. The process is shared, so
 * a switch set by one test would reach the next without that clearing.
 */
#include "endpoint_fixture.h"

#include "constant/constant.h"
#include "service/panel/panel_proxy.h"

#include <QProcessEnvironment>
#include <memory>

using corvel::demo::testing::DemoPanelProcess;

namespace {

// The port getter is passed as a member function pointer, so discovery and version hosts share
// this code; the result is three addresses joined by commas.
QString hostList(const DemoPanelProcess& process, int (DemoPanelProcess::*port)(int) const)
{
    QStringList hosts;
    for (int index = 0; index < 3; ++index)
        hosts << QString::fromStdString(DemoPanelProcess::address((process.*port)(index)));
    return hosts.join(u',');
}

AppSettings settingsFor(const DemoPanelProcess& process)
{
    AppSettings::Sources sources;
    sources.defaultsPath = AppSettings::packagedDefaultsPath();
    sources.environment.insert(QStringLiteral("CORVEL_DISCOVERY_HOSTS"),
                               hostList(process, &DemoPanelProcess::discoveryPort));
    sources.environment.insert(QStringLiteral("CORVEL_VERSION_HOSTS"),
                               hostList(process, &DemoPanelProcess::versionPort));
    return AppSettings::load(sources);
}

} // namespace

DemoPanelProcess& EndpointTest::demo()
{
    // Created at the first call and kept until the program ends.
    static DemoPanelProcess process;
    return process;
}

void EndpointTest::setSwitch(const Json& request)
{
    demo().setSwitch(request);
}

QString EndpointTest::address(int port)
{
    return QString::fromStdString(DemoPanelProcess::address(port));
}

void EndpointTest::SetUp()
{
    demo().resetSwitches();
    Constant::resetForTests();
    PanelProxy::resetSharedClientForTests();
    const AppSettings settings = settingsFor(demo());
    ASSERT_TRUE(settings.problems().isEmpty()) << settings.problems().join(u'\n').toStdString();
    Constant::useSettings(settings);
    // Cleared last, so lines written during the set-up are not counted by a test.
    logs.clear();
}

void EndpointTest::TearDown()
{
    Constant::resetForTests();
    PanelProxy::resetSharedClientForTests();
}
