# Fails when the package's changelog or the AppStream data does not give the
# project's version as its newest release (a version bump that forgot them).
# cmake -DVERSION=x.y.z -DCHANGELOG=... -DMETAINFO=... -P check_versions.cmake
file(STRINGS "${CHANGELOG}" changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^corvel-pro \\(([^)]+)\\)" _ "${changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "changelog's newest entry is '${CMAKE_MATCH_1}', the project is ${VERSION}")
endif()
file(READ "${METAINFO}" metainfo)
string(REGEX MATCH "<release version=\"([^\"]+)\"" _ "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "metainfo's newest release is '${CMAKE_MATCH_1}', the project is ${VERSION}")
endif()
