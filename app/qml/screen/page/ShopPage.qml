import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvel

// The shop tab: one 300-wide card per plan on sale, in the plan service's
// order, rows wrapping and centred; the page scrolls vertically.
Page {
    id: page
    objectName: "shopPage"

    readonly property int cardWidth: 300
    readonly property int gap: 16

    ShopPageState {
        id: shop
    }

    // No plans to show: loading, nothing on sale, or a failure to retry.
    Column {
        objectName: "shopStatus"
        // Above the (empty) card list, which would take the retry's press.
        z: 1
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 360)
        visible: shop.status !== ""
        spacing: 12

        BusyIndicator {
            objectName: "plansLoading"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: shop.status === "loading"
            running: visible
            Accessible.name: shop.statusText
        }
        Label {
            objectName: "shopStatusText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: shop.statusText
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: shop.status === "failed" ? Material.color(Material.Red) : Material.hintTextColor
        }
        Button {
            objectName: "retryPlans"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: shop.status === "failed"
            text: ClashTranslations.t("Retry")
            icon.source: "qrc:/qt/qml/Corvel/assets/images/custom/refresh.svg"
            Accessible.name: text
            onClicked: shop.retry()
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: rows.height + 2 * page.gap
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: rows
            y: page.gap
            width: scroller.width
            spacing: page.gap

            readonly property int perRow: Math.max(1, Math.floor((width - page.gap) / (page.cardWidth + page.gap)))

            Repeater {
                model: Math.ceil(shop.plans.length / rows.perRow)

                Row {
                    required property int index
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: page.gap

                    Repeater {
                        model: shop.plans.slice(parent.index * rows.perRow, (parent.index + 1) * rows.perRow)

                        PlanCard {
                            required property var modelData
                            width: page.cardWidth
                            plan: modelData
                        }
                    }
                }
            }
        }
    }
}
