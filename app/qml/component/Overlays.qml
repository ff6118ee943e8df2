import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// Draws what the toast, loading and dialog services hold. It has no state of
// its own: the services decide what is on show.
Item {
    id: overlays

    // Toasts: short messages stacked near the bottom, newest last.
    Column {
        objectName: "toastColumn"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        spacing: 8
        z: 3

        Repeater {
            model: ToastService.toasts
            // The alert is the bubble, not its text: a text item reports
            // itself as static text once a screen reader is active.
            delegate: Rectangle {
                required property string modelData
                objectName: "toast"
                Accessible.role: Accessible.AlertMessage
                Accessible.name: modelData
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(toastText.implicitWidth + 32, overlays.width - 48)
                height: toastText.implicitHeight + 16
                radius: height / 2
                // The inverse of the page, so that it stands out in both themes.
                readonly property bool dark: Material.theme === Material.Dark
                color: dark ? "#f0e0e0e0" : "#e0323232"
                Label {
                    id: toastText
                    anchors.centerIn: parent
                    width: parent.width - 32
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: parent.modelData
                    textFormat: Text.PlainText
                    color: parent.dark ? "#202020" : "white"
                    Accessible.ignored: true
                }
            }
        }
    }

    // Modal loading indicator: swallows input while visible.
    Rectangle {
        objectName: "loadingOverlay"
        anchors.fill: parent
        visible: LoadingService.visible
        color: "#66000000"
        z: 2
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
        }
        BusyIndicator {
            anchors.centerIn: parent
            running: parent.visible
            Accessible.name: ClashTranslations.t("Loading")
        }
    }

    // One dialog at a time; a tap outside or Esc dismisses it.
    Dialog {
        id: dialog
        objectName: "serviceDialog"
        anchors.centerIn: parent
        width: Math.min(overlays.width - 48, 360)
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        title: DialogService.title
        // The style's title reads markup; a dialog may quote the panel.
        header: Label {
            objectName: "serviceDialogTitle"
            text: dialog.title
            textFormat: Text.PlainText
            visible: text.length > 0
            elide: Text.ElideRight
            padding: 24
            bottomPadding: 0
            font.bold: true
            font.pixelSize: 16
        }

        Label {
            width: dialog.availableWidth
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: DialogService.text
            textFormat: Text.PlainText
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            Repeater {
                model: DialogService.buttons
                delegate: Button {
                    required property string modelData
                    required property int index
                    flat: true
                    text: modelData
                    Accessible.name: modelData
                    DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                    onClicked: DialogService.choose(index)
                }
            }
        }

        onClosed: {
            if (DialogService.isDialogOpen)
                DialogService.dismiss()
        }
    }

    Connections {
        target: DialogService
        function onDialogChanged() {
            if (DialogService.isDialogOpen)
                dialog.open()
            else
                dialog.close()
        }
    }

    Component.onCompleted: {
        ToastService.screenPresent = true
        LoadingService.screenPresent = true
        if (DialogService.isDialogOpen)
            dialog.open()
    }
    Component.onDestruction: {
        ToastService.screenPresent = false
        LoadingService.screenPresent = false
    }
}
