import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The form's error or success notice: a coloured banner with a title and
// the message; it fades after a while or on a tap.
Rectangle {
    id: notice

    property string title
    property string message
    property bool isError: false

    signal dismissed()

    visible: message.length > 0
    radius: 8
    color: isError ? Material.color(Material.Red, Material.Shade600)
                   : Material.color(Material.Green, Material.Shade600)
    implicitHeight: column.implicitHeight + 20

    Accessible.role: Accessible.AlertMessage
    Accessible.name: title + ": " + message

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 2
        Label {
            objectName: "noticeTitle"
            text: notice.title
            textFormat: Text.PlainText
            font.bold: true
            color: "white"
        }
        Label {
            objectName: "noticeText"
            Layout.fillWidth: true
            text: notice.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "white"
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: notice.dismissed()
    }

    Timer {
        running: notice.visible
        interval: 6000
        onTriggered: notice.dismissed()
    }
}
