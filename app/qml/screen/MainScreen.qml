import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// The signed-in user's screen: the tab switcher (a left bar on desktop, a
// bottom bar on phones) and the page view with the connect, shop and user
// pages. The proxy page opens on top of all of it.
Page {
    id: screen
    objectName: "mainScreen"

    readonly property alias state: mainState
    readonly property int currentIndex: mainState.currentIndex

    function openProxyPage() { pages.push(proxyPageComponent) }

    MainScreenState {
        id: mainState
    }

    StackView {
        id: pages
        objectName: "mainStack"
        anchors.fill: parent
        initialItem: tabsLayout
    }

    Component {
        id: proxyPageComponent
        ProxyPage {
            onBackRequested: pages.pop()
        }
    }

    Item {
        id: tabsLayout

        // Desktop: the left bar, a drag handle for the whole window.
        Rectangle {
            id: leftBar
            objectName: "leftBar"
            visible: AppInfo.isDesktop
            width: visible ? 100 : 0
            height: parent.height
            color: Material.theme === Material.Dark ? "#1e1e1e" : "#f5f7fa"
            Accessible.role: Accessible.Pane
            Accessible.name: ClashTranslations.t("导航栏")

            DragHandler {
                target: null
                onActiveChanged: if (active) mainState.startDragging()
            }

            AppIcon {
                anchors.top: parent.top
                anchors.topMargin: mainState.appIconTopMargin + 16
                anchors.horizontalCenter: parent.horizontalCenter
            }

            TabSwitcher {
                objectName: "desktopSwitcher"
                y: leftBar.height / 3 + (leftBar.height / 3 - height) / 2
                anchors.horizontalCenter: parent.horizontalCenter
                currentIndex: mainState.currentIndex
                onEntryTapped: index => mainState.select(index)
            }

            // Without a tray the window is the only way to quit.
            WindowExitButton {
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }

        SwipeView {
            id: pageView
            objectName: "pageView"
            anchors.left: leftBar.right
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: bottomBar.visible ? bottomBar.top : parent.bottom
            clip: true
            Accessible.name: ClashTranslations.t("页面")
            // On desktops tabs change by the left bar only: a mouse drag in a
            // page (selecting text, scrolling a list) must not flip the tab.
            interactive: !AppInfo.isDesktop

            ConnectPage {
                onProxyPageRequested: screen.openProxyPage()
            }
            // The shop and the user page are built the first time they are
            // shown: until then they cost neither memory nor start time.
            LazyPage {
                objectName: "shopPageLoader"
                sourceComponent: ShopPage {}
            }
            LazyPage {
                objectName: "userPageLoader"
                sourceComponent: UserPage {}
            }

            // Follows the tab controller; swipes write back through it.
            Binding on currentIndex {
                value: mainState.tabController ? mainState.tabController.currentIndex : 0
            }
            onCurrentIndexChanged: {
                if (mainState.tabController)
                    mainState.tabController.currentIndex = currentIndex
            }
        }

        // Phones: the switcher in a row at the bottom, inside the safe area.
        Item {
            id: bottomBar
            visible: !AppInfo.isDesktop
            height: visible ? 80 : 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            DragHandler {
                target: null
                onActiveChanged: if (active) mainState.startDragging()
            }
            TabSwitcher {
                anchors.centerIn: parent
                horizontal: true
                currentIndex: mainState.currentIndex
                onEntryTapped: index => mainState.select(index)
            }
        }
    }

    Component.onCompleted: mainState.start()
}
