# QML files and resources of the login screen and its dialogs, relative to app/.
list(APPEND CORVEL_QML_FILES
  qml/screen/LoginPage.qml
  qml/component/login/LoginField.qml
  qml/component/login/LoginForm.qml
  qml/component/login/LoginNotice.qml
  qml/component/login/OfflineCard.qml
  qml/component/login/UpdateDialog.qml)
list(APPEND CORVEL_RESOURCES
  assets/images/login/cache.svg
  assets/images/login/email.svg
  assets/images/login/gift_card.svg
  assets/images/login/lock.svg
  assets/images/login/wifi_off.svg)
