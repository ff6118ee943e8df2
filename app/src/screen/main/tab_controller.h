#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The main screen's tabs: which page is visible. The page view follows
// `currentIndex` (animating the change); swipes and the switcher write it
// through setCurrentIndex()/animateTo(). Other views reach the newest main
// screen's controller through the service registry to switch tabs.
class TabController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the main screen")
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int length READ length CONSTANT)

public:
    explicit TabController(int length, int initialIndex = 0, QObject* parent = nullptr);

    int currentIndex() const { return m_currentIndex; }
    int length() const { return m_length; }

    // An index outside 0..length-1 is refused (false) and changes nothing.
    bool setCurrentIndex(int index);
    // Moves to the tab with the page animation; same rules as setCurrentIndex.
    Q_INVOKABLE bool animateTo(int index);

Q_SIGNALS:
    void currentIndexChanged();

private:
    const int m_length;
    int m_currentIndex;
};
