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
        ToolButton {
            objectName: "aboutButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: ClashTranslations.t("关于")
            Accessible.name: text
            onClicked: AboutBox.open()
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
                Item {
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ClashTranslations.t("头像")

                    // Initials on a tinted circle until (or unless) the
                    // picture arrives: offline, or the service is down.
                    Rectangle {
                        objectName: "avatarPlaceholder"
                        anchors.fill: parent
                        radius: width / 2
                        visible: !avatar.ready
                        // The same blue in both themes: white letters stay readable.
                        color: Material.color(Material.Blue)
                        Label {
                            objectName: "avatarInitials"
                            anchors.centerIn: parent
                            text: state.initials
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 22
                            font.bold: true
                        }
                    }
                    RoundPicture {
                        id: avatar
                        objectName: "avatar"
                        anchors.fill: parent
                        source: state.avatarUrl
                    }
                }
                Label {
                    objectName: "userEmail"
                    Layout.fillWidth: true
                    text: state.email
                    textFormat: Text.PlainText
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
