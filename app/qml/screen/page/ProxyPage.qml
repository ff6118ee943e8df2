import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// Proxy groups and their nodes: choose a node, test latency, reload.
// Opened on top of the main screen by the connect page's node button.
Page {
    id: page
    objectName: "proxyPage"

    signal backRequested()

    // Esc goes back, from wherever the keyboard is on the page.
    focus: true
    Keys.onEscapePressed: page.backRequested()
    StackView.onActivated: page.forceActiveFocus()

    readonly property alias controller: controller

    ProxyPageController {
        id: controller
    }

    header: ToolBar {
        Material.background: "transparent"
        // A toolbar picks light text for a coloured bar; this one shows the page behind it.
        Material.foreground: page.Material.foreground
        Material.elevation: 0
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            ToolButton {
                objectName: "backButton"
                icon.source: "qrc:/qt/qml/Corvel/assets/images/custom/back.svg"
                icon.color: Material.foreground
                Accessible.name: ClashTranslations.t("返回")
                onClicked: page.backRequested()
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: ClashTranslations.t("节点选择")
                font.pixelSize: 20
                font.bold: true
            }
        }
    }

    Image {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 160
        height: 160
        source: "qrc:/qt/qml/Corvel/assets/images/network.png"
        sourceSize: Qt.size(240, 240)
        opacity: 0.4
        Accessible.ignored: true
    }

    // No groups: say so, say whether the core runs, and offer a reload.
    Column {
        objectName: "emptyState"
        anchors.centerIn: parent
        visible: controller.empty
        spacing: 12

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: ClashTranslations.t("No Proxies")
            font.pixelSize: 20
            color: Material.hintTextColor
        }
        Label {
            objectName: "coreStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            text: controller.coreStatusText
            textFormat: Text.PlainText
            color: controller.coreRunning ? Material.hintTextColor : Material.color(Material.Red)
        }
        Button {
            objectName: "reloadProxies"
            anchors.horizontalCenter: parent.horizontalCenter
            text: ClashTranslations.t("Reload")
            icon.source: "qrc:/qt/qml/Corvel/assets/images/custom/refresh.svg"
            Accessible.name: text
            onClicked: controller.reloadAll()
        }
    }

    ListView {
        id: groupList
        objectName: "groupList"
        anchors.fill: parent
        anchors.margins: 12
        visible: !controller.empty
        spacing: 8
        clip: true
        // One line per group header and per line of cards: only the lines
        // on screen are built, and lines change in place, so a result or a
        // new selection never moves the list.
        model: controller.rowModel
        delegate: ProxyLine {
            width: groupList.width
            controller: page.controller
        }
        // Folding slides the lines below into place.
        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
        }
        displaced: Transition {
            NumberAnimation { property: "y"; duration: 200; easing.type: Easing.InOutQuad }
        }
        ScrollBar.vertical: ScrollBar {}
    }

    // As many 250-wide cards to a line as fit, 8 apart.
    Binding {
        target: page.controller.rowModel
        property: "columns"
        value: Math.max(1, Math.floor((groupList.width + 8) / 258))
    }
}
