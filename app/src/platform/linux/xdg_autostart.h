#pragma once

#include "platform/launch_at_login.h"

// Linux and other XDG desktops: an autostart entry
// "$XDG_CONFIG_HOME/autostart/<name>.desktop" that starts the executable.
class XdgAutostart : public LaunchAtLogin
{
public:
    // `autostartDir` defaults to the user's autostart folder.
    explicit XdgAutostart(QString autostartDir = defaultAutostartDir());

    static QString defaultAutostartDir();
    // The entry's file, named by recordName().
    QString entryPath() const;

    bool isEnabled() const override;
    void enable() override;
    void disable() override;

    // One Exec argument, quoted and escaped as desktop entries require.
    static QString quoteExecArgument(const QString& argument);

private:
    QString m_autostartDir;
};
