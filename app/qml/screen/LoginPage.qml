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
    }

    OfflineCard {
        objectName: "offlineCard"
        visible: pageState.showOfflineOption
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 80
        onOfflineRequested: pageState.offlineLogin()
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
