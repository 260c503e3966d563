# The common-service client writes its requests with jsoncpp.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::JSONCPP)
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET GLOBAL jsoncpp)
endif()
set(ORB_MODULE_LIBS PkgConfig::JSONCPP)
