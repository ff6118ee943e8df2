import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// Offered when the network is down but the account is cached: lets the
// user continue with what the cache holds.
Pane {
    id: card

    signal offlineRequested()
    // The offline start is under way: presses are ignored.
    property bool busy: false

    Material.elevation: 6
    Material.background: ThemeController.dark ? "#2A2A2A" : "white"
    padding: 16

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            spacing: 8
            Image {
                source: "qrc:/qt/qml/Corvel/assets/images/login/wifi_off.svg"
                sourceSize: Qt.size(24, 24)
            }
            Label {
                text: ClashTranslations.t("网络连接问题？")
                font.bold: true
                font.pixelSize: 16
                Accessible.role: Accessible.Heading
            }
        }
        Label {
            Layout.fillWidth: true
            text: ClashTranslations.t("检测到本地有缓存数据，可以离线使用基本功能")
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: "grey"
        }
        Button {
            id: offline
            objectName: "offlineButton"
            Layout.fillWidth: true
            highlighted: true
            text: ClashTranslations.t("离线使用")
            icon.source: "qrc:/qt/qml/Corvel/assets/images/login/cache.svg"
            icon.color: "white"
            Accessible.name: text
            enabled: !card.busy
            onClicked: card.offlineRequested()
        }
    }
}
