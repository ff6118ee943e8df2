import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// A node of a group, 250 by 75: latency strip, radio mark, name and latency.
// Only the mark and the text beside it choose the node; the rest of the card
// just shows the press.
Rectangle {
    id: card
    objectName: "nodeCard:" + groupName + ":" + nodeName

    required property string groupName
    required property string nodeName
    required property int nodeIndex
    property bool selected: false
    property int delay: 0
    // From the page's controller: the latency as colour and as text.
    property color delayColor: "grey"
    property string delayText: ""

    signal chosen()

    width: 250
    height: 75
    radius: 8
    color: pressArea.pressed ? Qt.darker(baseColor, 1.08) : baseColor
    readonly property color baseColor: Material.theme === Material.Dark ? "#2c2c2c" : "#ffffff"
    border.color: Material.theme === Material.Dark ? "#3a3a3a" : "#e0e0e0"
    Accessible.role: Accessible.Grouping
    Accessible.name: nodeName

    MouseArea {
        id: pressArea
        anchors.fill: parent
    }

    Rectangle {
        objectName: "delayStrip:" + card.groupName + ":" + card.nodeName
        x: 0
        width: 6
        height: parent.height
        radius: 3
        color: card.delayColor
    }

    AbstractButton {
        id: choice
        objectName: "nodeChoice:" + card.groupName + ":" + card.nodeName
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 8
        Accessible.role: Accessible.RadioButton
        Accessible.name: card.nodeName
        Accessible.checkable: true
        Accessible.checked: card.selected
        onClicked: card.chosen()

        contentItem: Row {
            spacing: 4
            RadioButton {
                objectName: "nodeRadio:" + card.groupName + ":" + card.nodeName
                anchors.verticalCenter: parent.verticalCenter
                checked: card.selected
                // The whole choice area answers presses; the mark only shows.
                enabled: true
                focusPolicy: Qt.NoFocus
                Accessible.ignored: true
                onClicked: {
                    checked = Qt.binding(() => card.selected)
                    card.chosen()
                }
            }
            Label {
                id: nameLabel
                width: choice.width - 48 - delayLabel.width - 8
                anchors.verticalCenter: parent.verticalCenter
                text: card.nodeName
                elide: Text.ElideRight
                maximumLineCount: 1
                ToolTip.visible: nameHover.hovered
                ToolTip.text: card.nodeName
                HoverHandler { id: nameHover }
            }
            Label {
                id: delayLabel
                objectName: "delayText:" + card.groupName + ":" + card.nodeName
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(implicitWidth, 48)
                horizontalAlignment: Text.AlignRight
                text: card.delayText
                font.pixelSize: 12
                color: "grey"
            }
        }
    }
}
