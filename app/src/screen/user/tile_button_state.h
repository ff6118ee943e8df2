#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Opens an account page from a tile: a signed-in web view window, or the
// default browser without a web view. An empty address opens nothing.
class TileButtonState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // True when a window or the browser was asked to show the page.
    Q_INVOKABLE bool launchUrl(const QString& url);
};
