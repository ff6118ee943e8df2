import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvel

// The login form: title, then one of four views (sign-in, sign-up, the
// invite-code step, password recovery), the busy indicator and the notice.
// Its behaviour lives in LoginFormState; `handler` does the submissions.
Pane {
    id: form

    property alias handler: formState.handler
    property alias formState: formState
    // Room kept free at the bottom for a card laid over the form (the
    // offline card), so it never covers the form's buttons or its notice.
    property real bottomReserve: 0
    readonly property string title: "Corvel Pro"
    readonly property url images: "qrc:/qt/qml/Corvel/assets/images/login/"

    function t(text) { return ClashTranslations.t(text) }

    padding: 0
    background: Rectangle {
        color: ThemeController.dark ? "#121212" : "#F5F7FB"
    }

    LoginFormState { id: formState }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.bottomMargin: form.bottomReserve
        contentHeight: Math.max(height, card.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: form.bottomReserve > 0

        function showNotice() {
            const bottom = card.y + card.implicitHeight + 16
            if (bottom > contentY + height)
                contentY = Math.max(0, Math.min(contentHeight - height, bottom - height))
        }
        ScrollBar.vertical: ScrollBar {
            policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: card
            width: Math.min(parent.width - 48, 360)
            x: (parent.width - width) / 2
            y: Math.max(form.bottomReserve > 0 ? 16 : 32, (flick.height - implicitHeight) / 2 - 40)
            spacing: 14

            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 12
                text: form.title
                font.pixelSize: 32
                font.bold: true
                color: Material.color(Material.Blue)
                Accessible.role: Accessible.Heading
            }

            // --- password recovery: heading first ------------------------------
            Label {
                Layout.fillWidth: true
                visible: formState.mode === LoginFormState.Recover
                text: form.t("重置密码")
                font.pixelSize: 18
                font.bold: true
                Accessible.role: Accessible.Heading
            }
            Label {
                Layout.fillWidth: true
                visible: formState.mode === LoginFormState.Recover
                text: form.t("输入邮箱后点击跳转到官网重置密码")
                wrapMode: Text.WordWrap
                opacity: 0.7
            }
            // --- sign-in and sign-up -------------------------------------------
            LoginField {
                id: email
                objectName: "emailField"
                // The keyboard starts here.
                Component.onCompleted: field.forceActiveFocus()
                Layout.fillWidth: true
                visible: formState.mode !== LoginFormState.SignUpExtra
                hint: form.t("邮箱")
                icon: form.images + "email.svg"
                error: formState.emailError
                field.inputMethodHints: Qt.ImhEmailCharactersOnly
                onAccepted: primary.clicked()
            }
            LoginField {
                id: password
                objectName: "passwordField"
                Layout.fillWidth: true
                visible: formState.mode === LoginFormState.SignIn || formState.mode === LoginFormState.SignUp
                hint: form.t("密码")
                icon: form.images + "lock.svg"
                secret: true
                error: formState.passwordError
                onAccepted: primary.clicked()
            }
            LoginField {
                id: confirmation
                objectName: "confirmField"
                Layout.fillWidth: true
                visible: formState.mode === LoginFormState.SignUp
                hint: form.t("确认密码")
                icon: form.images + "lock.svg"
                secret: true
                error: formState.confirmError
                onAccepted: primary.clicked()
            }

            // --- the invite-code step ------------------------------------------
            Label {
                Layout.fillWidth: true
                visible: formState.mode === LoginFormState.SignUpExtra
                text: form.t("请填写邀请码, 没有可留空")
                wrapMode: Text.WordWrap
            }
            LoginField {
                id: inviteCode
                objectName: "inviteCodeField"
                Layout.fillWidth: true
                visible: formState.mode === LoginFormState.SignUpExtra
                hint: form.t("邀请码(选填)")
                icon: form.images + "gift_card.svg"
                onAccepted: primary.clicked()
            }

            Button {
                id: forgot
                Layout.alignment: Qt.AlignRight
                visible: formState.mode === LoginFormState.SignIn
                flat: true
                text: form.t("忘记密码(可跳转到最新官网地址)")
                font.pixelSize: 12
                Accessible.name: text
                onClicked: formState.switchMode(LoginFormState.Recover)
            }

            Button {
                id: primary
                objectName: "submitButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                highlighted: true
                enabled: !formState.busy
                text: formState.mode === LoginFormState.SignIn ? form.t("登录")
                    : formState.mode === LoginFormState.SignUp ? form.t("注册")
                    : formState.mode === LoginFormState.SignUpExtra ? form.t("提交")
                    : form.t("去官网重置密码")
                Accessible.name: text
                contentItem: Item {
                    implicitHeight: label.implicitHeight
                    Label {
                        id: label
                        anchors.centerIn: parent
                        visible: !formState.busy
                        text: primary.text
                        color: "white"
                        font.bold: true
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        height: 32; width: 32
                        running: formState.busy
                        visible: formState.busy
                        Material.accent: "white"
                    }
                }
                onClicked: {
                    switch (formState.mode) {
                    case LoginFormState.SignIn:
                        formState.submitSignIn(email.text, password.text); break
                    case LoginFormState.SignUp:
                        formState.submitSignUp(email.text, password.text, confirmation.text); break
                    case LoginFormState.SignUpExtra:
                        formState.submitSignUpExtra({ "inviteCode": inviteCode.text }); break
                    default:
                        formState.submitRecover(email.text)
                    }
                }
            }

            Button {
                id: secondary
                objectName: "switchButton"
                Layout.fillWidth: true
                flat: true
                enabled: !formState.busy
                text: formState.mode === LoginFormState.SignIn ? form.t("注册")
                    : formState.mode === LoginFormState.SignUp ? form.t("登录")
                    : form.t("返回")
                Accessible.name: text
                onClicked: {
                    if (formState.mode === LoginFormState.SignIn)
                        formState.switchMode(LoginFormState.SignUp)
                    else if (formState.mode === LoginFormState.SignUpExtra)
                        formState.switchMode(LoginFormState.SignUp)
                    else
                        formState.switchMode(LoginFormState.SignIn)
                }
            }

            LoginNotice {
                id: notice
                objectName: "loginNotice"
                Layout.fillWidth: true
                title: formState.noticeTitle
                message: formState.noticeText
                isError: formState.noticeIsError
                onDismissed: formState.dismissNotice()
                // When room is short the form scrolls so the notice is seen.
                onHeightChanged: if (visible) flick.showNotice()
                onVisibleChanged: if (visible) flick.showNotice()
            }
        }
    }
}
