import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// The first tab: mode switch, connect button and node button, stacked and
// centred, with the live rates underneath. Logic: ConnectPageController.
Page {
    id: page
    objectName: "connectPage"

    // The node button: the main screen opens the proxy page on top.
    signal proxyPageRequested()

    readonly property alias controller: controller
    readonly property url imageRoot: "qrc:/qt/qml/Corvel/assets/images/custom/"

    ConnectPageController {
        id: controller
    }

    UpdateDialog {
        id: updates
        alertStyle: true
    }

    Column {
        anchors.centerIn: parent
        spacing: 32

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Switch {
                id: modeSwitch
                objectName: "modeSwitch"
                anchors.verticalCenter: parent.verticalCenter
                checked: controller.global
                Accessible.name: controller.modeLabel
                onToggled: controller.changeMode(checked)
            }
            Label {
                objectName: "modeLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: controller.modeLabel
                font.pixelSize: 16
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Switch {
                objectName: "tunSwitch"
                anchors.verticalCenter: parent.verticalCenter
                checked: controller.tunOn
                enabled: !controller.tunBusy
                Accessible.name: "TUN"
                onToggled: {
                    controller.changeTun(checked)
                    checked = Qt.binding(() => controller.tunOn) // the core's answer decides
                }
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "TUN"
                font.pixelSize: 16
            }
        }

        RoundButton {
            id: connectButton
            objectName: "connectButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            height: 150
            radius: width / 2
            highlighted: true
            Material.accent: controller.systemProxyOn ? "#4caf50" : Material.Blue
            icon.source: page.imageRoot + (controller.systemProxyOn ? "connected.svg" : "power.svg")
            icon.width: 64
            icon.height: 64
            icon.color: "white"
            Accessible.name: ClashTranslations.t(controller.systemProxyOn ? "断开连接" : "连接")
            Accessible.checkable: true
            Accessible.checked: controller.systemProxyOn
            Accessible.description: controller.busy ? ClashTranslations.t("正在处理") : ""
            // Presses while a change is under way are ignored (and look it).
            enabled: !controller.busy
            onClicked: controller.toggleConnection()

            BusyIndicator {
                objectName: "connectBusy"
                anchors.centerIn: parent
                width: parent.width - 12
                height: parent.height - 12
                running: controller.busy
                visible: running
                Material.accent: "white"
            }
        }

        ItemDelegate {
            objectName: "nodeButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 260
            Accessible.name: controller.nodeLabel
            contentItem: Row {
                spacing: 8
                Label {
                    objectName: "nodeLabel"
                    width: 260 - 48 - 24
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: controller.nodeLabel
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                }
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    sourceSize: Qt.size(48, 48)
                    source: page.imageRoot + "chevron_right.svg"
                }
            }
            onClicked: page.proxyPageRequested()
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 24
            Label {
                objectName: "uploadRate"
                text: "↑ " + controller.uploadText
                color: Material.hintTextColor
                Accessible.name: controller.uploadText
            }
            Label {
                objectName: "downloadRate"
                text: "↓ " + controller.downloadText
                color: Material.hintTextColor
                Accessible.name: controller.downloadText
            }
        }
    }

    Component.onCompleted: updates.check()
}
