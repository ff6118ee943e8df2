# QML files and resources of the main screen, connect and proxy pages, relative to app/.
list(APPEND CORVEL_QML_FILES
  qml/screen/MainScreen.qml
  qml/screen/page/ConnectPage.qml
  qml/screen/page/ProxyPage.qml
  qml/component/main/SwitcherEntry.qml
  qml/component/main/TabSwitcher.qml
  qml/component/main/LazyPage.qml
  qml/component/main/ProxyGroupHeader.qml
  qml/component/main/ProxyLine.qml
  qml/component/main/ProxyNodeCard.qml)
list(APPEND CORVEL_RESOURCES
  assets/images/network.png
  assets/images/custom/index.svg
  assets/images/custom/shop.svg
  assets/images/custom/my2.svg
  assets/images/custom/connected.svg
  assets/images/custom/power.svg
  assets/images/custom/chevron_right.svg
  assets/images/custom/speed.svg
  assets/images/custom/refresh.svg
  assets/images/custom/back.svg)
