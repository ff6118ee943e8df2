import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// The account tab: who is signed in, the subscription, the account's five
// pages on the panel, and signing out. Everything comes from UserService.
Page {
    id: page
    objectName: "userPage"

    readonly property alias state: state

    UserPageState {
        id: state
    }

    // The expiry follows the clock: worked out again whenever the page is
    // shown (the main screen's page view calls this).
    function pageShown() { subscribeCard.state.refresh() }

    header: ToolBar {
        Material.background: "transparent"
        // A toolbar picks light text for a coloured bar; this one shows the page behind it.
        Material.foreground: page.Material.foreground
        Material.elevation: 0
        Label {
            anchors.centerIn: parent
            text: ClashTranslations.t("个人中心")
            font.pixelSize: 18
            font.bold: true
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: content.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 16

            RowLayout {
                spacing: 12
                RoundPicture {
                    objectName: "avatar"
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    source: state.avatarUrl
                }
                Label {
                    objectName: "userEmail"
                    Layout.fillWidth: true
                    text: state.email
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }
            }

            SubscribeCard {
                id: subscribeCard
                objectName: "subscribeCard"
                Layout.fillWidth: true
                visible: state.hasSubscribe
                subscribe: state.subscribe
            }

            GridLayout {
                objectName: "tileGrid"
                Layout.fillWidth: true
                columns: AppInfo.isDesktop ? 5 : 3
                columnSpacing: 8
                rowSpacing: 8
                Repeater {
                    model: state.tiles
                    TileButton {
                        required property var modelData
                        Layout.fillWidth: true
                        title: modelData.title
                        url: modelData.url
                    }
                }
            }

            Button {
                objectName: "logoutButton"
                Layout.fillWidth: true
                text: ClashTranslations.t("退出登录")
                Accessible.name: text
                enabled: !state.loggingOut
                onClicked: state.logout()
            }
        }
    }
}
