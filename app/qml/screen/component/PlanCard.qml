import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// One plan on sale: name, price and period, description, and the button that
// opens the plan's purchase page. Tapping anywhere on the card does the same.
Pane {
    id: card
    objectName: "planCard"

    property alias plan: state.plan
    readonly property alias name: state.name
    readonly property alias amount: state.amount
    readonly property alias period: state.period
    readonly property alias content: state.content

    Material.elevation: 2
    padding: 16
    // The pane holds more than one child, so it cannot size itself from them.
    contentHeight: column.implicitHeight

    PlanCardState {
        id: state
    }

    MouseArea {
        anchors.fill: parent
        onClicked: state._onPressed()
    }

    ColumnLayout {
        id: column
        width: card.availableWidth
        spacing: 12

        Label {
            objectName: "planName"
            Layout.fillWidth: true
            text: state.name
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            wrapMode: Text.WordWrap
        }

        Rectangle {
            objectName: "priceBox"
            Layout.fillWidth: true
            visible: state.amount !== ""
            implicitHeight: priceColumn.implicitHeight + 16
            radius: 8
            color: Qt.rgba(Material.accent.r, Material.accent.g, Material.accent.b, 0.1)

            Column {
                id: priceColumn
                anchors.centerIn: parent
                Label {
                    objectName: "planPrice"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "¥ " + state.amount
                    textFormat: Text.PlainText
                    font.pixelSize: 26
                    font.bold: true
                    color: Material.accent
                }
                Label {
                    objectName: "planPeriod"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: state.period
                    textFormat: Text.PlainText
                    opacity: 0.7
                }
            }
        }

        Label {
            objectName: "planContent"
            Layout.fillWidth: true
            text: state.content
            textFormat: Text.PlainText
            lineHeight: 1.5
            wrapMode: Text.WordWrap
        }

        Button {
            objectName: "subscribeButton"
            Layout.fillWidth: true
            highlighted: true
            text: ClashTranslations.t("立即订阅")
            Accessible.name: text + " " + state.name
            onClicked: state._onPressed()
        }
    }
}
