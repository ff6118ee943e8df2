# QML files and resources of the core service's packaged files, relative to app/.
list(APPEND CORVEL_QML_FILES)
list(APPEND CORVEL_RESOURCES)
