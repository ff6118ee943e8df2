import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// "退出" in the window itself, shown only on a desktop without a tray (stock
// GNOME): closing the window then only minimises it, and this is the way to
// quit. It runs the same exit as the tray's entry and Ctrl+Q.
ToolButton {
    id: button
    objectName: "windowExitButton"

    visible: AppInfo.trayAvailable === false && AppInfo.isDesktop
    text: ClashTranslations.t("退出")
    icon.source: "qrc:/qt/qml/Corvel/assets/images/exit.svg"
    icon.color: Material.foreground
    display: AbstractButton.TextBesideIcon
    font.pixelSize: 13
    Accessible.name: text
    ToolTip.visible: hovered
    ToolTip.text: ClashTranslations.t("退出") + " (Ctrl+Q)"
    onClicked: AppExit.quit()
}
