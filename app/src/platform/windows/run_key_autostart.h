#pragma once

#include "platform/launch_at_login.h"

// Windows: a value named after the application under the user's
// "...\CurrentVersion\Run" registry key.
class RunKeyAutostart : public LaunchAtLogin
{
public:
    bool isEnabled() const override;
    void enable() override;
    void disable() override;
};
