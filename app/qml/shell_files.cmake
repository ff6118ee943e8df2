# QML files and resources of tray, window and notification assets, relative to app/.
list(APPEND CORVEL_QML_FILES
  qml/component/WindowExitButton.qml)
list(APPEND CORVEL_RESOURCES
  assets/images/exit.svg
  assets/images/app_tray.png
  assets/images/app_tray.ico)
