import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// One entry of the login form: icon, text field and the field's message.
ColumnLayout {
    id: entry

    property alias text: field.text
    property alias field: field
    property string hint
    property url icon
    property string error
    property bool secret: false

    signal accepted()

    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Image {
            source: entry.icon
            sourceSize: Qt.size(22, 22)
            Layout.alignment: Qt.AlignVCenter
            opacity: 0.8
        }
        TextField {
            id: field
            objectName: entry.objectName + "Input"
            Layout.fillWidth: true
            placeholderText: entry.hint
            echoMode: entry.secret ? TextInput.Password : TextInput.Normal
            inputMethodHints: entry.secret ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                           : Qt.ImhNone
            selectByMouse: true
            Accessible.name: entry.hint
            onAccepted: entry.accepted()
        }
    }
    // The alert is a plain item around the text: a text item reports itself
    // as static text once a screen reader is active.
    Item {
        objectName: "fieldError"
        Layout.fillWidth: true
        Layout.leftMargin: 30
        implicitHeight: errorText.implicitHeight
        visible: entry.error.length > 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: entry.error
        Label {
            id: errorText
            width: parent.width
            text: entry.error
            textFormat: Text.PlainText
            color: Material.color(Material.Red)
            font.pixelSize: 12
            Accessible.ignored: true
        }
    }
}
