import QtQuick
import QtQuick.Controls
import Corvel

// One line of the proxy page (a line of its row model): a group's header,
// or a line of the group's node cards. Only the lines on screen exist.
Item {
    id: line
    objectName: header ? "proxyGroup:" + name : ""

    required property ProxyPageController controller
    required property int index
    // The row model's roles.
    required property bool header
    required property string name
    required property string now
    required property var nodes
    required property int first
    required property int count
    required property bool expanded

    // Groups stand apart by more than the lines within one.
    readonly property int gap: header && index > 0 ? 16 : 0
    height: gap + (header ? headerLoader.height : 75)

    Loader {
        id: headerLoader
        y: line.gap
        width: parent.width
        active: line.header
        sourceComponent: ProxyGroupHeader {
            controller: line.controller
            name: line.name
            now: line.now
            expanded: line.expanded
        }
    }

    Loader {
        active: !line.header
        sourceComponent: Row {
            spacing: 8
            Repeater {
                model: ProxyNodeRange {
                    source: line.nodes
                    first: line.first
                    count: line.count
                }
                delegate: ProxyNodeCard {
                    groupName: line.name
                    onChosen: line.controller.chooseNode(line.name, line.first + index)
                }
            }
        }
    }
}
