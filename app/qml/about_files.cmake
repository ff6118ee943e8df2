# The command line and the "About" box, relative to app/.
target_sources(corvel_app PRIVATE
  src/main/about_box.cpp src/main/about_box.h
  src/main/command_line.cpp src/main/command_line.h
)
# The core library is built and shipped with the client, so its version is the project's.
target_compile_definitions(corvel_app PRIVATE CORVEL_CORE_VERSION="${PROJECT_VERSION}")

list(APPEND CORVEL_QML_FILES qml/component/AboutDialog.qml)
