import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// A node of a group, 250 by 75: latency strip, radio mark, name and latency.
// Only the mark and the text beside it choose the node; the rest of the card
// just shows the press. The choice is a real radio button, so screen readers
// hear which node is chosen; the card's data comes from its group's node
// model and changes in place.
Rectangle {
    id: card
    objectName: "nodeCard:" + groupName + ":" + nodeName

    required property string groupName
    // The node model's roles.
    required property int index
    required property string nodeName
    required property bool selected
    required property int delay
    required property color delayColor
    required property string delayText

    signal chosen()

    width: 250
    height: 75
    radius: 8
    color: pressArea.pressed ? Qt.darker(baseColor, 1.08) : baseColor
    readonly property color baseColor: Material.theme === Material.Dark ? "#2c2c2c" : "#ffffff"
    border.color: choice.visualFocus ? Material.accent
                                     : (Material.theme === Material.Dark ? "#3a3a3a" : "#e0e0e0")
    border.width: choice.visualFocus ? 2 : 1
    Accessible.ignored: true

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

    RadioButton {
        id: choice
        objectName: "nodeChoice:" + card.groupName + ":" + card.nodeName
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 8
        // One mark on per group, as the core reports it: never toggled here.
        autoExclusive: false
        checked: card.selected
        // With a text the style puts the mark at the left edge; without
        // one it centres the mark over the name.
        text: card.nodeName
        Accessible.name: card.delayText.length > 0 ? card.nodeName + " " + card.delayText
                                                   : card.nodeName
        // Said outright: a card made while a screen reader listens (on
        // scrolling) is otherwise not marked checkable.
        Accessible.checkable: true
        onClicked: {
            checked = Qt.binding(() => card.selected)
            card.chosen()
        }

        contentItem: Row {
            leftPadding: choice.indicator.width + 8
            spacing: 4
            Label {
                id: nameLabel
                width: choice.width - choice.indicator.width - 16 - delayLabel.width
                anchors.verticalCenter: parent.verticalCenter
                text: card.nodeName
                // Names come from the subscription: never read as markup.
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                HoverHandler { id: nameHover }
                ToolTip {
                    id: nameTip
                    visible: nameHover.hovered
                    text: card.nodeName
                    contentItem: Label {
                        text: nameTip.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: nameTip.font
                    }
                }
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
