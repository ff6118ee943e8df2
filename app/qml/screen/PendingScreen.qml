import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// Stands where the sign-in and main screens will be; it says so plainly.
// There is no tray icon yet, so closing the window ends the program.
Page {
    id: screen
    objectName: "pendingScreen"

    property bool signedIn: false

    function windowCloseRequested() { Qt.quit() }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 12

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Corvel Pro"
            font.pixelSize: 24
            font.bold: true
        }
        Label {
            objectName: "pendingText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: screen.signedIn ? "主界面尚未完成：此版本还不能显示节点与连接。"
                                  : "登录界面尚未完成：此版本还不能登录。"
        }
    }
}
