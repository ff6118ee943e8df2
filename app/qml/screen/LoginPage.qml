import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// The sign-in screen: the login form over the whole screen, the offline
// card when the network is down but the account is cached, and the update
// prompt. LoginPageState does the work.
Page {
    id: screen
    objectName: "loginPage"

    // One blue in both themes, so white labels on filled buttons stay legible.
    Material.accent: "#1E88E5"

    LoginPageState { id: pageState }

    LoginForm {
        objectName: "loginForm"
        anchors.fill: parent
        handler: pageState
        bottomReserve: offlineCard.visible ? offlineCard.height + offlineCard.anchors.bottomMargin + 8 : 0
    }

    OfflineCard {
        id: offlineCard
        objectName: "offlineCard"
        visible: pageState.showOfflineOption
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 80
        busy: pageState.offlineBusy
        onOfflineRequested: pageState.offlineLogin()
    }

    // Without a tray the window is the only way to quit.
    WindowExitButton {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
    }

    UpdateDialog {
        id: updates
        logVersion: true
    }

    Component.onCompleted: {
        pageState.start()
        updates.check()
    }
}
