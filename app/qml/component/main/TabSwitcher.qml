import QtQuick
import Corvel

// The three switcher entries, stacked on desktop or in a row on phones.
Grid {
    id: switcher

    property int currentIndex: 0
    property bool horizontal: false
    signal entryTapped(int index)

    columns: horizontal ? 3 : 1
    spacing: 12

    Repeater {
        model: [
            { label: "首页", icon: "qrc:/qt/qml/Corvel/assets/images/custom/index.svg" },
            { label: "商店", icon: "qrc:/qt/qml/Corvel/assets/images/custom/shop.svg" },
            { label: "我的", icon: "qrc:/qt/qml/Corvel/assets/images/custom/my2.svg" }
        ]
        delegate: SwitcherEntry {
            required property var modelData
            objectName: "tabEntry" + index
            label: ClashTranslations.t(modelData.label)
            iconSource: modelData.icon
            selected: index === switcher.currentIndex
            onClicked: switcher.entryTapped(index)
        }
    }
}
