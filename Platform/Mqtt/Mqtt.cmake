# The Mqtt part links libmosquitto; its tests and the MQTT client library's
# tests share the servers of the test-support library (mosquitto, tinyproxy,
# microsocks) and a second client.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
target_link_libraries(Platform PRIVATE PkgConfig::MOSQUITTO)

add_library(MqttTestServers STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/support/TestServers.cpp)
target_include_directories(MqttTestServers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(MqttTestServers PUBLIC Platform testsupport PkgConfig::MOSQUITTO Threads::Threads)

if(TARGET Platform_Mqtt_tests)
  target_link_libraries(Platform_Mqtt_tests PRIVATE MqttTestServers)
endif()
