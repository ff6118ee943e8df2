import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// A proxy group's header: its name and selection, with the latency test and
// reload buttons. A press (or Space, Return) folds the group's cards.
Item {
    id: header
    objectName: "groupHeader:" + name

    required property ProxyPageController controller
    required property string name
    required property string now
    required property bool expanded

    height: headerColumn.implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: ClashTranslations.t(expanded ? "已展开" : "已折叠")
    Accessible.onPressAction: controller.toggleExpanded(name)
    Keys.onSpacePressed: controller.toggleExpanded(name)
    Keys.onReturnPressed: controller.toggleExpanded(name)

    TapHandler {
        onTapped: header.controller.toggleExpanded(header.name)
    }

    Rectangle {
        objectName: "groupFocus:" + header.name
        anchors.fill: parent
        anchors.margins: -4
        radius: 6
        color: "transparent"
        border.color: Material.accent
        border.width: 2
        visible: header.activeFocus
    }

    Column {
        id: headerColumn
        width: parent.width
        Row {
            width: parent.width
            Label {
                width: parent.width - testButton.width - reloadButton.width
                anchors.verticalCenter: parent.verticalCenter
                text: header.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 20
                font.bold: true
            }
            ToolButton {
                id: testButton
                objectName: "testButton:" + header.name
                icon.source: "qrc:/qt/qml/Corvel/assets/images/custom/speed.svg"
                icon.color: Material.foreground
                Accessible.name: ClashTranslations.t("延迟测试")
                ToolTip.visible: hovered
                ToolTip.text: ClashTranslations.t("延迟测试")
                onClicked: header.controller.testGroup(header.name)
            }
            ToolButton {
                id: reloadButton
                objectName: "reloadButton:" + header.name
                icon.source: "qrc:/qt/qml/Corvel/assets/images/custom/refresh.svg"
                icon.color: Material.foreground
                Accessible.name: ClashTranslations.t("更新节点信息")
                ToolTip.visible: hovered
                ToolTip.text: ClashTranslations.t("更新节点信息")
                onClicked: header.controller.reloadGroup(header.name)
            }
        }
        Label {
            objectName: "groupNow:" + header.name
            text: header.now
            textFormat: Text.PlainText
            color: Material.hintTextColor
        }
    }
}
