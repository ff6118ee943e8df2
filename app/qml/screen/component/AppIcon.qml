import QtQuick
import Qt5Compat.GraphicalEffects

// The round application picture of the main screen's side bar. The packaged
// tray picture may be missing from a build; a plain round badge stands in.
Item {
    id: icon
    objectName: "appIcon"

    property int radius: 20
    readonly property bool pictureReady: picture.status === Image.Ready

    implicitWidth: radius * 2
    implicitHeight: radius * 2
    Accessible.role: Accessible.Graphic
    Accessible.name: "Corvel Pro"

    Image {
        id: picture
        anchors.fill: parent
        source: "qrc:/qt/qml/Corvel/assets/images/app_tray.png"
        sourceSize: Qt.size(icon.width * 2, icon.height * 2)
        fillMode: Image.PreserveAspectCrop
        smooth: true
        visible: false
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: icon.radius
        visible: false
    }

    OpacityMask {
        anchors.fill: parent
        source: picture
        maskSource: mask
        visible: icon.pictureReady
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
