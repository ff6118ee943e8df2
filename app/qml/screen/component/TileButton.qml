import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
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
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "❄"
            font.pixelSize: 24
            color: Material.accent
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
