import QtQuick
import Qt5Compat.GraphicalEffects

// A picture cut to a circle (or rounded square, with a smaller radius).
// `ready` tells whether the picture loaded, so callers can draw a stand-in.
Item {
    id: round

    property url source
    property real radius: Math.min(width, height) / 2
    readonly property bool ready: picture.status === Image.Ready

    Image {
        id: picture
        anchors.fill: parent
        source: round.source
        sourceSize: Qt.size(round.width * 2, round.height * 2)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
        visible: false
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: round.radius
        visible: false
    }

    OpacityMask {
        anchors.fill: parent
        source: picture
        maskSource: mask
        visible: round.ready
    }
}
