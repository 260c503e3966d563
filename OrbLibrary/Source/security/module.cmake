# OpenSSL serves the tests only, as an independent AES implementation.
find_package(OpenSSL REQUIRED)
set(ORB_MODULE_TEST_LIBS OpenSSL::Crypto)
# The digests run on OpenSSL's EVP interface.
set(ORB_MODULE_LIBS OpenSSL::Crypto)
