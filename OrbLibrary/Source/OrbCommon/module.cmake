# OrbCommon links ICU directly (grapheme clusters).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::ICU_UC)
  pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
endif()
set(ORB_MODULE_LIBS PkgConfig::ICU_UC)

# JSON text helpers over jsoncpp.
find_package(jsoncpp REQUIRED CONFIG)
list(APPEND ORB_MODULE_LIBS JsonCpp::JsonCpp)
