import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Corvel

// One account page: a snowflake, a divider and the title; pressing it opens
// the page (nothing while its address is unknown).
ItemDelegate {
    id: tile

    property string title
    property string url

    objectName: "tile:" + title
    Accessible.name: title
    implicitHeight: 96

    onClicked: launcher.launchUrl(tile.url)

    TileButtonState {
        id: launcher
    }

    contentItem: ColumnLayout {
        spacing: 6
        // An icon, not a glyph: a font may lack the snowflake.
        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 28
            implicitHeight: 28
            Accessible.ignored: true
            Image {
                id: snowflake
                objectName: "tileIcon"
                anchors.fill: parent
                source: "qrc:/qt/qml/Corvel/assets/images/custom/snowflake.svg"
                sourceSize: Qt.size(56, 56)
                visible: false
            }
            ColorOverlay {
                anchors.fill: parent
                source: snowflake
                color: Material.accent
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            implicitHeight: 1
            color: Material.dividerColor
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: tile.title
        }
    }
}
