#pragma once

#include "ui/dialog_service.h"
#include "ui/loading_service.h"
#include "ui/toast_service.h"

#include <QtQml/qqmlregistration.h>

// QML names for services that live in the service registry. A foreign
// wrapper makes QML always ask the factory for the registered instance; a
// default-constructible class marked QML_SINGLETON itself would get a second,
// private instance from the QML engine instead.

struct ToastServiceForeign
{
    Q_GADGET
    QML_FOREIGN(ToastService)
    QML_NAMED_ELEMENT(ToastService)
    QML_SINGLETON

public:
    static ToastService* create(QQmlEngine* qml, QJSEngine* js)
    {
        return ToastService::create(qml, js);
    }
};

struct LoadingServiceForeign
{
    Q_GADGET
    QML_FOREIGN(LoadingService)
    QML_NAMED_ELEMENT(LoadingService)
    QML_SINGLETON

public:
    static LoadingService* create(QQmlEngine* qml, QJSEngine* js)
    {
        return LoadingService::create(qml, js);
    }
};

struct DialogServiceForeign
{
    Q_GADGET
    QML_FOREIGN(DialogService)
    QML_NAMED_ELEMENT(DialogService)
    QML_SINGLETON

public:
    static DialogService* create(QQmlEngine* qml, QJSEngine* js)
    {
        return DialogService::create(qml, js);
    }
};
