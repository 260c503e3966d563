# TLS runs on OpenSSL (libssl over memory BIOs).
find_package(OpenSSL REQUIRED)
list(APPEND ORB_MODULE_LIBS OpenSSL::SSL OpenSSL::Crypto)
# SimpleHttpGet runs on libcurl.
find_package(CURL REQUIRED)
list(APPEND ORB_MODULE_LIBS CURL::libcurl)
# The tests run tinyproxy, microsocks and openssl children through the
# shared test-server helpers.
set(ORB_MODULE_TEST_LIBS MqttTestServers OpenSSL::SSL)

# bench_http: requests through the network manager beside libcurl's multi
# interface against the loopback test server (a program, not a test).
add_executable(bench_http ${dir}/bench/bench_http.cpp ${dir}/bench/CurlClient.cpp
  ${dir}/tests/LoopbackHttpServer.cpp)
target_include_directories(bench_http PRIVATE ${dir}/tests)
target_link_libraries(bench_http PRIVATE OrbLibrary MqttTestServers OpenSSL::SSL CURL::libcurl)
