#pragma once

#include <QObject>

// The desktop's light/dark preference, read from the system and followed
// while the program runs.
class ColorScheme : public QObject
{
    Q_OBJECT

public:
    enum class Preference { NoPreference, Dark, Light };

    using QObject::QObject;
    ~ColorScheme() override;

    virtual Preference current() const = 0;

Q_SIGNALS:
    // current() has changed.
    void changed();
};

// A system that states no preference (or one this program cannot read).
class NoColorScheme : public ColorScheme
{
    Q_OBJECT

public:
    using ColorScheme::ColorScheme;
    Preference current() const override { return Preference::NoPreference; }
};
