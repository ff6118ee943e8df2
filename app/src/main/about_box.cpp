/*
 * Supplies the texts of the about box, keeps its open state and opens its links. The component
 * table serves twice: components() hands it to QML, and openLink() uses it through isListed() to
 * decide which addresses may reach the browser. The box is opened directly or by the tray entry,
 * and both ways end in setOpen(), the one place that changes the state and signals it.
 */
#include "main/about_box.h"

#include "platform/window_manager.h"
#include "screen/login/url_opener.h"

#include <QJSEngine>
#include <QLoggingCategory>
#include <QVariantMap>
#include <exception>

Q_LOGGING_CATEGORY(lcAbout, "corvel.about_box")

namespace {

// Points at string literals, so entries need no cleanup and stay valid for the whole run.
struct Component
{
    const char* name;
    const char* licence; // SPDX identifier
    const char* url;
};

// What the program and its core library are built from or load, beside our
// own code. Keep in step with the package's copyright file.
const Component kComponents[] = {
    {"Qt 6", "LGPL-3.0-only", "https://www.qt.io"},
    {"QCoro", "MIT", "https://qcoro.dev"},
    {"QtKeychain", "BSD-3-Clause", "https://github.com/frankosterfeld/qtkeychain"},
    {"GLib", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/glib"},
    {"Asio", "BSL-1.0", "https://think-async.com/Asio/"},
    {"OpenSSL", "Apache-2.0", "https://www.openssl.org"},
    {"yaml-cpp", "MIT", "https://github.com/jbeder/yaml-cpp"},
    {"JSON for Modern C++", "MIT", "https://github.com/nlohmann/json"},
    {"libmaxminddb", "Apache-2.0", "https://github.com/maxmind/libmaxminddb"},
    {"DB-IP IP to Country Lite", "CC-BY-4.0", "https://db-ip.com"},
};

// Compares whole strings, so a listed address with a slash added is refused. The credit address is
// tested by itself and stays allowed even if its table entry changes.
bool isListed(const QString& url)
{
    if (url == AboutBox::creditUrl())
        return true;
    for (const Component& c : kComponents)
        if (url == QLatin1String(c.url))
            return true;
    return false;
}

// Takes the address by value so that the coroutine keeps its own copy while suspended; a reference
// could dangle. Exceptions end here because openLink() discards the task and nobody would receive
// them.
QCoro::Task<void> openInBrowser(QString url)
{
    try {
        co_await UrlOpener::open(std::move(url));
    } catch (const std::exception& e) {
        qCWarning(lcAbout) << "cannot open the link:" << e.what();
    }
}

} // namespace

const QString AboutBox::kTrayKey = QStringLiteral("about");

AboutBox& AboutBox::instance()
{
    static AboutBox box;
    return box;
}

// Ownership is set before the object is handed over: it is a function-local static, and the QML
// engine must never delete it.
AboutBox* AboutBox::create(QQmlEngine*, QJSEngine*)
{
    AboutBox* box = &instance();
    QJSEngine::setObjectOwnership(box, QJSEngine::CppOwnership);
    return box;
}

QString AboutBox::appVersion()
{
    // QStringLiteral needs a string literal, so the build must define the macro with its quotes.
    return QStringLiteral(CORVEL_APP_VERSION);
}

QString AboutBox::coreVersion()
{
    return QStringLiteral(CORVEL_CORE_VERSION);
}

// The map keys are the names QML reads from each entry, so renaming one here breaks the view
// without a compile error.
QVariantList AboutBox::components()
{
    QVariantList list;
    for (const Component& c : kComponents)
        list.append(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(c.name)},
                                {QStringLiteral("licence"), QString::fromUtf8(c.licence)},
                                {QStringLiteral("url"), QString::fromUtf8(c.url)}});
    return list;
}

// The wording the database's licence asks for.
QString AboutBox::creditText()
{
    return QStringLiteral("IP geolocation by DB-IP");
}

QString AboutBox::creditUrl()
{
    return QStringLiteral("https://db-ip.com");
}

void AboutBox::open()
{
    setOpen(true);
}

void AboutBox::close()
{
    setOpen(false);
}

void AboutBox::openLink(const QString& url)
{
    if (!isListed(url)) {
        qCWarning(lcAbout).noquote() << "not a link of the about box:" << url;
        return;
    }
    openInBrowser(url);
}

// Signals real changes only, and after the member is set, so that handlers reading isOpen() see
// the new value.
void AboutBox::setOpen(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    Q_EMIT isOpenChanged();
}

// Ignores the keys of other tray entries. With no window, or if showing it fails, the box is still
// marked open.
void AboutBox::onTrayMenuItemClick(const QString& key)
{
    if (key != kTrayKey)
        return;
    WindowManager& windows = WindowManager::instance();
    if (QQuickWindow* window = windows.window()) {
        try {
            windows.show();
            // Limited to minimised windows, since showNormal() would also undo a maximised state.
            if (window->windowStates().testFlag(Qt::WindowMinimized))
                window->showNormal();
            window->raise();
        } catch (const std::exception& e) {
            qCWarning(lcAbout) << "cannot show the window:" << e.what();
        }
    }
    open();
}
