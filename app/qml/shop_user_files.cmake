# QML files and resources of the shop and user pages, web view windows, relative to app/.
list(APPEND CORVEL_QML_FILES
  qml/screen/page/ShopPage.qml
  qml/screen/page/user/UserPage.qml
  qml/screen/component/AppIcon.qml
  qml/screen/component/PlanCard.qml
  qml/screen/component/RoundPicture.qml
  qml/screen/component/SubscribeCard.qml
  qml/screen/component/TileButton.qml
  qml/screen/component/WebViewWindow.qml)
list(APPEND CORVEL_RESOURCES
  assets/images/plus.svg
  assets/images/custom/snowflake.svg)
