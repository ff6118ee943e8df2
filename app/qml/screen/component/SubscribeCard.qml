import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// The account's subscription: plan, expiry and traffic used; without a plan,
// a button that leads to the shop.
Pane {
    id: card
    objectName: "subscribeCard"

    property alias subscribe: state.subscribe
    readonly property alias state: state

    Material.elevation: 2
    padding: 16

    SubscribeCardState {
        id: state
    }

    // Brought back from the tray: the texts for the time now.
    Connections {
        target: card.Window.window
        function onVisibleChanged() {
            if (card.Window.window && card.Window.window.visible)
                state.refresh()
        }
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: 8

        Label {
            objectName: "subscribeHeading"
            text: ClashTranslations.t("我的订阅")
            font.pixelSize: state.hasPlan ? 13 : 18
            font.bold: !state.hasPlan
            opacity: state.hasPlan ? 0.7 : 1
        }

        Button {
            objectName: "buySubscriptionButton"
            visible: !state.hasPlan
            icon.source: "qrc:/qt/qml/Corvel/assets/images/plus.svg"
            text: ClashTranslations.t("购买订阅")
            Accessible.name: text
            onClicked: state.buySubscription()
        }

        Label {
            objectName: "planName"
            visible: state.hasPlan
            Layout.fillWidth: true
            text: state.planName
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            wrapMode: Text.WordWrap
        }

        Label {
            objectName: "subscribeDesc"
            visible: state.hasPlan
            Layout.fillWidth: true
            text: state.desc
            textFormat: Text.PlainText
            color: state.expired ? "#e53935" : Material.foreground
            wrapMode: Text.WordWrap
        }

        ProgressBar {
            objectName: "usageBar"
            visible: state.hasPlan
            Layout.fillWidth: true
            from: 0
            to: 1
            value: state.progress
        }

        Label {
            objectName: "usageLine"
            visible: state.hasPlan
            Layout.fillWidth: true
            text: state.usage
            textFormat: Text.PlainText
            opacity: 0.8
        }
    }
}
