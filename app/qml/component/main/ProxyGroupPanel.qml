import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// One proxy group: a header that folds the panel (200 ms) with the latency
// test and reload buttons, and its node cards flowing in rows. The cards
// come from the group's node model, which changes card by card.
Pane {
    id: panel
    objectName: "proxyGroup:" + name

    required property ProxyPageController controller
    required property string name
    required property string now
    // The group's node model (roles nodeName, delay, delayColor, delayText, selected).
    required property var nodes

    property bool expanded: controller.isExpanded(name)

    Material.elevation: 1
    padding: 12

    Connections {
        target: panel.controller
        function onExpandedChanged(group) {
            if (group === panel.name)
                panel.expanded = panel.controller.isExpanded(panel.name)
        }
    }

    Column {
        width: parent.width
        spacing: 8

        Item {
            id: header
            objectName: "groupHeader:" + panel.name
            width: parent.width
            height: headerColumn.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: panel.name
            Accessible.description: ClashTranslations.t(panel.expanded ? "已展开" : "已折叠")
            Accessible.onPressAction: panel.controller.toggleExpanded(panel.name)
            Keys.onSpacePressed: panel.controller.toggleExpanded(panel.name)
            Keys.onReturnPressed: panel.controller.toggleExpanded(panel.name)

            TapHandler {
                onTapped: panel.controller.toggleExpanded(panel.name)
            }

            Rectangle {
                objectName: "groupFocus:" + panel.name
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
                        text: panel.name
                        elide: Text.ElideRight
                        font.pixelSize: 20
                        font.bold: true
                    }
                    ToolButton {
                        id: testButton
                        objectName: "testButton:" + panel.name
                        icon.source: "qrc:/qt/qml/Corvel/assets/images/custom/speed.svg"
                        icon.color: Material.foreground
                        Accessible.name: ClashTranslations.t("延迟测试")
                        ToolTip.visible: hovered
                        ToolTip.text: ClashTranslations.t("延迟测试")
                        onClicked: panel.controller.testGroup(panel.name)
                    }
                    ToolButton {
                        id: reloadButton
                        objectName: "reloadButton:" + panel.name
                        icon.source: "qrc:/qt/qml/Corvel/assets/images/custom/refresh.svg"
                        icon.color: Material.foreground
                        Accessible.name: ClashTranslations.t("更新节点信息")
                        ToolTip.visible: hovered
                        ToolTip.text: ClashTranslations.t("更新节点信息")
                        onClicked: panel.controller.reloadGroup(panel.name)
                    }
                }
                Label {
                    objectName: "groupNow:" + panel.name
                    text: panel.now
                    color: Material.hintTextColor
                }
            }
        }

        Item {
            id: body
            objectName: "groupBody:" + panel.name
            width: parent.width
            height: panel.expanded ? cards.implicitHeight : 0
            clip: true
            visible: height > 0
            Behavior on height {
                NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
            }

            Flow {
                id: cards
                width: parent.width
                spacing: 8
                Repeater {
                    model: panel.nodes
                    delegate: ProxyNodeCard {
                        groupName: panel.name
                        onChosen: panel.controller.chooseNode(panel.name, index)
                    }
                }
            }
        }
    }
}
