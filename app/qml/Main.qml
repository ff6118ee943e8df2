import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// The one application window: a stack of screens plus the overlays (toast,
// loading indicator, dialogs). Close requests never close it directly; the
// current screen decides (the start-up screen ignores them).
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

    onClosing: close => {
        close.accepted = false
        const screen = stack.currentItem
        if (screen && screen.windowCloseRequested)
            screen.windowCloseRequested()
    }

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        initialItem: SplashScreen {
            onFinished: signedIn => stack.replace(null, pendingScreen, { signedIn: signedIn })
        }
    }

    Component {
        id: pendingScreen
        PendingScreen {}
    }

    Overlays {
        anchors.fill: parent
    }
}
