#include "screen_harness.h"

#include "platform/window_manager.h"

#include <QDebug>
#include <QQmlComponent>

ScreenHarness::ScreenHarness()
{
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

ScreenHarness::~ScreenHarness()
{
    // Screens detach their listeners while the engine still exists.
    m_window.reset();
}

QQuickWindow* ScreenHarness::load(const QByteArray& qml)
{
    QQmlComponent component(&m_engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Corvel/test_harness.qml")));
    QObject* root = component.create();
    if (!root) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    m_window.reset(qobject_cast<QQuickWindow*>(root));
    if (!m_window) {
        delete root;
        return nullptr;
    }
    WindowManager::instance().attach(m_window.get());
    return m_window.get();
}

QQuickItem* ScreenHarness::findIn(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findIn(child, objectName))
            return found;
    return nullptr;
}

QString ScreenHarness::accessibleName(const QQuickItem* item)
{
    // The attached object is a private type; its "name" property is public.
    for (const QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("name").toString();
    return {};
}

QQuickItem* ScreenHarness::find(const QString& objectName) const
{
    return m_window ? findIn(m_window->contentItem(), objectName) : nullptr;
}

namespace {
void collect(QQuickItem* item, const QString& prefix, QList<QQuickItem*>& out)
{
    if (!item->isVisible())
        return;
    if (item->objectName().startsWith(prefix))
        out << item;
    for (QQuickItem* child : item->childItems())
        collect(child, prefix, out);
}
} // namespace

QList<QQuickItem*> ScreenHarness::findAll(const QString& prefix) const
{
    QList<QQuickItem*> out;
    if (m_window)
        collect(m_window->contentItem(), prefix, out);
    return out;
}
