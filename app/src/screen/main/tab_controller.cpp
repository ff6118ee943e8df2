/*
 * Holds the selected tab index within a fixed length of at least 1, clamping the initial index but
 * refusing later ones that are out of range.
 */
#include "screen/main/tab_controller.h"

#include <QLoggingCategory>
#include <algorithm>

Q_LOGGING_CATEGORY(lcTabs, "corvel.screen.tabs")

TabController::TabController(int length, int initialIndex, QObject* parent)
    : QObject(parent), m_length(std::max(length, 1)),
      m_currentIndex(std::clamp(initialIndex, 0, m_length - 1))
{}

bool TabController::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_length) {
        qCWarning(lcTabs) << "no tab at index" << index << "of" << m_length;
        return false;
    }
    // Choosing the current tab again succeeds without a signal, so followers see real changes
    // only.
    if (index != m_currentIndex) {
        m_currentIndex = index;
        Q_EMIT currentIndexChanged();
    }
    return true;
}

bool TabController::animateTo(int index)
{
    // The page view animates every change of the index it follows.
    return setCurrentIndex(index);
}
