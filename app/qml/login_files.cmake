# QML files and resources of the login screen and its dialogs, relative to app/.
list(APPEND CORVEL_QML_FILES)
list(APPEND CORVEL_RESOURCES)
