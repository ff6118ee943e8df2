#pragma once

#include "platform/launch_at_login.h"

// macOS: a launch agent "~/Library/LaunchAgents/<name>.plist" that runs the
// executable when the user logs in.
class LaunchAgentAutostart : public LaunchAtLogin
{
public:
    QString plistPath() const;

    bool isEnabled() const override;
    void enable() override;
    void disable() override;
};
