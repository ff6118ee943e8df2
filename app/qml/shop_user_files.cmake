# QML files and resources of the shop and user pages, web view windows, relative to app/.
list(APPEND CORVEL_QML_FILES)
list(APPEND CORVEL_RESOURCES)
