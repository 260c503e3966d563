# TLS runs on OpenSSL (libssl over memory BIOs).
find_package(OpenSSL REQUIRED)
list(APPEND ORB_MODULE_LIBS OpenSSL::SSL OpenSSL::Crypto)
# The tests run tinyproxy, microsocks and openssl children through the
# shared test-server helpers.
set(ORB_MODULE_TEST_LIBS MqttTestServers OpenSSL::SSL)
