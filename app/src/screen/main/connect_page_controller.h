#pragma once

#include "bean/clash_config_entity.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

class ClashService;

// The connect page's logic: mode switch, connect button, node button and the
// live rates, all drawn from the core service found in the service registry.
// Without a core service the page draws its defaults and its actions do
// nothing.
class ConnectPageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool global READ isGlobal NOTIFY modeChanged)
    Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY modeChanged)
    Q_PROPERTY(bool systemProxyOn READ systemProxyOn NOTIFY systemProxyOnChanged)
    Q_PROPERTY(QString nodeLabel READ nodeLabel NOTIFY nodeLabelChanged)
    Q_PROPERTY(bool tunOn READ tunOn NOTIFY tunChanged)
    Q_PROPERTY(bool tunBusy READ tunBusy NOTIFY tunChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY ratesChanged)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY ratesChanged)
    // A connection change is under way: the button shows it and ignores presses.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    explicit ConnectPageController(QObject* parent = nullptr);

    // Global exactly when there is a record whose mode is "global".
    static bool isGlobalMode(const std::optional<ClashConfigEntity>& config);
    static QString modeLabelFor(bool global);
    static QString nodeLabelFor(const QString& nowProxyName);
    // A rate in KiB/s as the page shows it: "0.0 KB/s", "1.5 MB/s".
    static QString rateText(double kibPerSecond);

    bool isGlobal() const;
    QString modeLabel() const { return modeLabelFor(isGlobal()); }
    bool systemProxyOn() const;
    QString nodeLabel() const;
    QString uploadText() const;
    QString downloadText() const;
    bool isBusy() const;

    // The connect button: acts on the state as drawn when pressed; ignored
    // while the previous press is still being carried out.
    Q_INVOKABLE void toggleConnection();
    QCoro::Task<void> pressConnect();
    // The mode switch was flipped to `global`.
    Q_INVOKABLE void changeMode(bool global);
    // The TUN switch was flipped; the switch follows the core's answer.
    Q_INVOKABLE void changeTun(bool on);
    bool tunOn() const;
    bool tunBusy() const;

Q_SIGNALS:
    void modeChanged();
    void systemProxyOnChanged();
    void nodeLabelChanged();
    void ratesChanged();
    void busyChanged();
    void tunChanged();

private:
    QPointer<ClashService> m_service;
};
