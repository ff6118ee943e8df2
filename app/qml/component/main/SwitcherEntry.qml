import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qt5Compat.GraphicalEffects

// One entry of the main screen's tab switcher: icon over label. Selected, the
// icon and label are sky blue; otherwise the plain icon and the theme's text
// colour. A real tab button, so screen readers hear a page tab and which one
// is selected.
TabButton {
    id: entry

    required property int index
    required property string label
    required property url iconSource
    property bool selected: false

    readonly property color selectedColor: "#87ceeb"

    implicitWidth: 80
    implicitHeight: 64
    hoverEnabled: true
    // Selected as the tab controller says, never toggled here.
    autoExclusive: false
    checkable: true
    checked: selected
    onClicked: checked = Qt.binding(() => entry.selected)
    Accessible.name: label
    // Stated, not left to the button: it is not passed on once a screen
    // reader is already listening.
    Accessible.checkable: true
    Accessible.checked: selected

    background: Rectangle {
        radius: 8
        color: entry.hovered ? Qt.rgba(0.53, 0.81, 0.92, 0.12) : "transparent"
        border.color: entry.selectedColor
        border.width: entry.visualFocus ? 2 : 0
    }

    contentItem: Column {
        spacing: 4
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            Image {
                id: plainIcon
                anchors.fill: parent
                source: entry.iconSource
                sourceSize: Qt.size(56, 56)
                visible: !entry.selected
            }
            ColorOverlay {
                objectName: "tintedIcon"
                anchors.fill: parent
                source: plainIcon
                color: entry.selectedColor
                visible: entry.selected
            }
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: entry.label
            font.pixelSize: 13
            color: entry.selected ? entry.selectedColor : Material.foreground
        }
    }
}
