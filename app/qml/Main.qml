import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// The one application window: a stack of screens plus the overlays (toast,
// loading indicator, dialogs). Navigator says which screen to show; the
// start-up screen hands over to the login or the main screen. Close requests
// are the window manager's: with closing prevented it tells the shown
// screen's listener instead of closing.
ApplicationWindow {
    id: window

    title: "Corvel Pro"
    width: 400
    height: 600
    visible: false

    Material.theme: ThemeController.dark ? Material.Dark : Material.Light
    Material.primary: Material.Blue
    Material.accent: Material.Blue
    font.family: AppInfo.isDesktop && !ThemeController.dark ? "nssc" : Qt.application.font.family

    // Screens by address, so a screen that fails to load is reported and
    // leaves the stack as it was instead of breaking the window.
    readonly property var screenUrls: ({
        "login": Qt.resolvedUrl("screen/LoginPage.qml"),
        "main": Qt.resolvedUrl("screen/MainScreen.qml")
    })

    function replaceAll(name) {
        const component = Qt.createComponent(screenUrls[name])
        if (component.status !== Component.Ready) {
            console.error("screen " + name + " could not be loaded: " + component.errorString())
            return
        }
        stack.replace(null, component, {}, StackView.Immediate)
    }

    Connections {
        target: Navigator
        function onScreenRequested(name) { window.replaceAll(name) }
    }

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        initialItem: SplashScreen {
            onFinished: signedIn => Navigator.enter(signedIn ? "main" : "login")
        }
    }

    Overlays {
        anchors.fill: parent
    }

    // The same exit as the tray's "退出", from anywhere in the window.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: AppExit.quit()
    }
    AboutDialog {}
}
