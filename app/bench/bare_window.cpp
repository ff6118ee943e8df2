// The smallest program that looks like the client's screens: a Qt Quick
// Controls window in the Material style showing Chinese text. The memory
// benchmark measures it beside the client as the floor to compare with.
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont::insertSubstitution(QStringLiteral("nssc"), QStringLiteral("Noto Sans CJK SC"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 800; height: 500; visible: true
    title: "Corvel Pro"
    font.family: "nssc"
    Material.primary: Material.Blue
    Column {
        anchors.centerIn: parent
        spacing: 16
        Label { text: "首页 商店 我的"; font.pixelSize: 20; font.bold: true }
        Label { text: "规则模式 选择节点 上传 下载 个人中心 我的订阅" }
        Button { text: "连接"; highlighted: true }
        Switch { text: "全局模式" }
    }
    Component.onCompleted: console.info("bare window shown")
})");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
