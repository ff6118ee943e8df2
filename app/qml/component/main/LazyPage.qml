import QtQuick
import QtQuick.Controls

// A page of the main screen's page view that is built the first time it is
// shown and kept from then on. Each later showing calls the page's
// pageShown(), when it has one.
Loader {
    id: loader

    active: false
    asynchronous: false

    SwipeView.onIsCurrentItemChanged: {
        if (!SwipeView.isCurrentItem)
            return
        if (!active)
            active = true
        else if (item && typeof item.pageShown === "function")
            item.pageShown()
    }
}
