import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// Start-up screen: badge, title, spinner, progress bar, status and percentage.
// The driver lives in SplashScreenState; this view only draws it.
Page {
    id: screen
    objectName: "splashScreen"

    signal finished(bool signedIn)

    readonly property bool dark: ThemeController.dark
    readonly property color blue: "#2196F3"

    background: Rectangle { color: screen.dark ? "black" : "white" }

    SplashScreenState {
        id: driver
        onFinished: signedIn => screen.finished(signedIn)
    }

    Component.onCompleted: driver.start()

    Column {
        anchors.centerIn: parent
        spacing: 24

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 96; height: 96; radius: 20
            color: screen.blue
            Image {
                anchors.centerIn: parent
                source: "qrc:/qt/qml/Corvel/assets/images/rocket.svg"
                sourceSize: Qt.size(56, 56)
            }
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Corvel Pro"
            font.pixelSize: 28
            font.bold: true
            color: screen.dark ? "white" : "#1a1a1a"
        }

        Rectangle {
            id: spinnerFrame
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56; height: 56; radius: 14
            color: "transparent"
            border.color: screen.blue
            border.width: 2

            Item {
                id: spinner
                anchors.centerIn: parent
                width: 32; height: 32
                property real turn: 0
                // One full turn per 2-second cycle, eased in and out.
                rotation: turn * 2 * 3.14159 * 180 / Math.PI
                NumberAnimation on turn {
                    from: 0; to: 1
                    duration: 2000
                    easing.type: Easing.InOutQuad
                    loops: Animation.Infinite
                    running: screen.visible
                }
                Rectangle {
                    width: 8; height: 8; radius: 4
                    color: screen.blue
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Rectangle {
                    width: 32; height: 32; radius: 16
                    color: "transparent"
                    border.color: Qt.rgba(0.13, 0.59, 0.95, 0.3)
                    border.width: 3
                }
            }
        }

        Rectangle {
            objectName: "progressTrack"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200; height: 4; radius: 2
            color: "#e0e0e0"
            Rectangle {
                objectName: "progressFill"
                height: parent.height; radius: 2
                color: screen.blue
                width: 200 * driver.progress
                Behavior on width { NumberAnimation { duration: 300 } }
            }
        }

        Label {
            objectName: "statusText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: driver.statusText
            textFormat: Text.PlainText
            color: screen.dark ? "#cccccc" : "#555555"
        }

        Label {
            objectName: "percentText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Math.floor(driver.progress * 100) + "%"
            color: screen.dark ? "#cccccc" : "#555555"
        }
    }
}
