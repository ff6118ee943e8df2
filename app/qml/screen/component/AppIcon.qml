import QtQuick
import Corvel

// The round application picture of the main screen's side bar. A build
// without the packaged tray picture shows a plain round badge instead.
Item {
    id: icon
    objectName: "appIcon"

    property real radius: 20
    readonly property bool pictureReady: picture.ready

    implicitWidth: radius * 2
    implicitHeight: radius * 2
    Accessible.role: Accessible.Graphic
    Accessible.name: "Corvel Pro"

    RoundPicture {
        id: picture
        anchors.fill: parent
        radius: icon.radius
        source: "qrc:/qt/qml/Corvel/assets/images/app_tray.png"
    }

    Rectangle {
        anchors.fill: parent
        radius: icon.radius
        visible: !icon.pictureReady
        color: "#2196f3"
        Text {
            anchors.centerIn: parent
            text: "C"
            color: "white"
            font.bold: true
            font.pixelSize: icon.radius
        }
    }
}
