#pragma once

#include <QQuickItem>
#include <QString>

// The first item named `name` at or below `item`, walking the visual tree:
// screens pushed by a StackView are its visual children, not necessarily its
// QObject children.
inline QQuickItem* findItemIn(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItemIn(child, name))
            return found;
    return nullptr;
}
