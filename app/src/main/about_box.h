#pragma once

#include "platform/tray_manager.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The "About" box: what it says (versions, the licences of what the program
// ships, the credit the country database's licence asks for) and whether it
// is open. The user page and the tray menu's "about" entry open it; the
// window's AboutDialog draws it.
class AboutBox : public QObject, public TrayListener
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString coreVersion READ coreVersion CONSTANT)
    // Each entry: {name, licence, url}.
    Q_PROPERTY(QVariantList components READ components CONSTANT)
    Q_PROPERTY(QString creditText READ creditText CONSTANT)
    Q_PROPERTY(QString creditUrl READ creditUrl CONSTANT)

public:
    // The key of the tray menu's entry.
    static const QString kTrayKey;

    static AboutBox& instance();
    // The process-wide instance, owned by C++.
    static AboutBox* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Fixed by the build: the core library is built and shipped with the client.
    static QString appVersion();
    static QString coreVersion();
    static QVariantList components();
    static QString creditText();
    static QString creditUrl();

    bool isOpen() const { return m_open; }
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    // Opens one of the box's web addresses in the browser; anything else is refused.
    Q_INVOKABLE void openLink(const QString& url);

    // "about": brings the window back (it may be hidden in the tray) and opens the box.
    void onTrayMenuItemClick(const QString& key) override;

Q_SIGNALS:
    void isOpenChanged();

private:
    AboutBox() = default;
    void setOpen(bool open);

    bool m_open = false;
};
