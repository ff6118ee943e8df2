import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// The update prompt a page shows when a newer version is published. Place
// it on the page and call check() once the page is shown:
//   UpdateDialog { id: updates; logVersion: true }   // the login screen
//   UpdateDialog { id: updates; alertStyle: true }   // the connect page
//   Component.onCompleted: updates.check()
// alertStyle: a plain alert (text left, buttons at the right); otherwise
// centred text with the two actions side by side.
Item {
    id: root

    property bool alertStyle: false
    property alias logVersion: checker.logVersion
    property alias checker: checker

    function check() { checker.check() }
    function t(text) { return ClashTranslations.t(text) }

    UpdateChecker { id: checker }

    Connections {
        target: checker
        function onOpenChanged() {
            if (checker.open)
                dialog.open()
            else
                dialog.close()
        }
    }

    Dialog {
        id: dialog
        objectName: "updateDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 320, 340)
        modal: true
        Material.accent: "#1E88E5"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        title: root.t("发现新版本")

        Label {
            width: dialog.availableWidth
            wrapMode: Text.WordWrap
            horizontalAlignment: root.alertStyle ? Text.AlignLeft : Text.AlignHCenter
            text: root.t("为了您更好的使用体验，请及时更新")
        }

        footer: DialogButtonBox {
            alignment: root.alertStyle ? Qt.AlignRight : Qt.AlignHCenter
            Button {
                flat: true
                text: root.t("下次再说")
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: checker.choose(UpdateChecker.Later)
            }
            Button {
                flat: !root.alertStyle ? false : true
                highlighted: !root.alertStyle
                text: root.t("立即更新")
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: checker.choose(UpdateChecker.UpdateNow)
            }
        }

        // A tap outside or Esc: closed without action.
        onClosed: if (checker.open) checker.dismiss()
    }
}
