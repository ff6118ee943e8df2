#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Facts about the running program that views need.
class AppInfo : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDesktop READ isDesktop CONSTANT)
    // A desktop whose tray shows icons; without one the window offers "退出".
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    // Attribution for the data the program ships, for an about view.
    Q_PROPERTY(QString credits READ credits CONSTANT)

public:
    using QObject::QObject;
    bool isDesktop() const;
    bool trayAvailable() const;
    QString name() const;
    QString version() const;
    QString credits() const;
};
