# The core service's part of the client, relative to app/: the core binding,
# the packaged default profile and the country database.
add_subdirectory(src/generated_bindings)
find_package(yaml-cpp REQUIRED)
target_sources(corvel_app PRIVATE
  src/service/clash_service.cpp src/service/clash_service.h
  src/service/clash_service_lock.cpp src/service/clash_service_lock.h
  src/service/clash_service_log.h src/service/clash_service_paths.h
  src/service/clash_service_profiles.cpp
  src/service/clash_service_proxies.cpp
  src/service/clash_service_state.cpp
  src/service/clash_service_system_proxy.cpp
  src/service/clash_service_traffic.cpp
  src/service/clash_service_tun.cpp
  src/service/config_converter.cpp src/service/config_converter.h
  src/service/config_converter_yaml.cpp src/service/config_converter_yaml.h
  src/service/rule_set_payloads.cpp src/service/rule_set_payloads.h
)
target_link_libraries(corvel_app PRIVATE yaml-cpp)
# ClashService is a QML type: its header is included by bare name.
target_include_directories(corvel_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/service)

list(APPEND CORVEL_QML_FILES)
list(APPEND CORVEL_RESOURCES assets/tp/clash/config.yaml)

# The executable and the test programs open libclash.so by plain file name;
# their run path finds it in <build>/lib (and beside an installed bin/).
list(APPEND CMAKE_BUILD_RPATH "${CMAKE_BINARY_DIR}/lib" "\$ORIGIN/../lib")

# DB-IP's country database (CC BY 4.0) is fetched at install time, never
# committed; packaged as a resource when present.
set(CORVEL_COUNTRY_DB "${PROJECT_SOURCE_DIR}/third_party/dbip/Country.mmdb")
if(NOT EXISTS "${CORVEL_COUNTRY_DB}")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-country-db.sh"
    RESULT_VARIABLE corvel_country_db_result)
endif()
if(EXISTS "${CORVEL_COUNTRY_DB}")
  set_source_files_properties("${CORVEL_COUNTRY_DB}" PROPERTIES
    QT_RESOURCE_ALIAS assets/tp/clash/Country.mmdb)
  qt_add_resources(corvel_app corvel_country_db
    PREFIX /qt/qml/Corvel
    BIG_RESOURCES
    FILES "${CORVEL_COUNTRY_DB}")
else()
  message(WARNING "Country.mmdb could not be fetched (scripts/fetch-country-db.sh); "
                  "the client is built without it and GEOIP rules match nothing")
endif()
