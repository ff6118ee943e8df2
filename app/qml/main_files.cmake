# QML files and resources of the main screen, connect and proxy pages, relative to app/.
list(APPEND CORVEL_QML_FILES)
list(APPEND CORVEL_RESOURCES)
