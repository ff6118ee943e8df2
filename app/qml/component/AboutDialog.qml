import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// The "About" box: versions, the licences of what the program ships and the
// country database's credit. AboutBox says when it is open; the window holds
// one of these.
Item {
    id: root

    function t(text) { return ClashTranslations.t(text) }

    Connections {
        target: AboutBox
        function onIsOpenChanged() {
            if (AboutBox.isOpen)
                dialog.open()
            else
                dialog.close()
        }
    }

    Dialog {
        id: dialog
        objectName: "aboutDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 320, 360)
        height: Math.min(parent ? parent.height - 48 : 480, implicitHeight)
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        title: root.t("关于") + " Corvel Pro"

        Flickable {
            id: scroller
            anchors.fill: parent
            contentHeight: content.implicitHeight
            implicitHeight: content.implicitHeight
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: content
                width: scroller.width
                spacing: 8

                RowLayout {
                    spacing: 12
                    AppIcon {
                        radius: 24
                    }
                    ColumnLayout {
                        spacing: 2
                        Label {
                            objectName: "aboutVersion"
                            text: "Corvel Pro " + AboutBox.appVersion
                            font.bold: true
                            font.pixelSize: 16
                        }
                        Label {
                            objectName: "aboutCoreVersion"
                            text: root.t("代理核心") + " libclash " + AboutBox.coreVersion
                            opacity: 0.7
                        }
                    }
                }

                Label {
                    Layout.topMargin: 8
                    text: root.t("使用的组件与许可证")
                    font.bold: true
                }

                Repeater {
                    model: AboutBox.components
                    delegate: Label {
                        required property var modelData
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        textFormat: Text.StyledText
                        text: "<a href=\"" + modelData.url + "\">" + modelData.name + "</a> — "
                              + modelData.licence
                        Accessible.name: modelData.name + " " + modelData.licence
                        onLinkActivated: link => AboutBox.openLink(link)
                    }
                }

                Label {
                    objectName: "aboutCredit"
                    Layout.topMargin: 8
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    textFormat: Text.StyledText
                    text: "<a href=\"" + AboutBox.creditUrl + "\">" + AboutBox.creditText + "</a>"
                    Accessible.name: AboutBox.creditText
                    onLinkActivated: link => AboutBox.openLink(link)
                }
            }
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            Button {
                objectName: "aboutClose"
                flat: true
                text: root.t("关闭")
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: AboutBox.close()
            }
        }

        // A tap outside or Esc.
        onClosed: AboutBox.close()
    }
}
