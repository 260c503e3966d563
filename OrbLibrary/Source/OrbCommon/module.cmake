# OrbCommon links ICU directly (grapheme clusters).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::ICU_UC)
  pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
endif()
set(ORB_MODULE_LIBS PkgConfig::ICU_UC)

# JSON text helpers over jsoncpp.
find_package(jsoncpp REQUIRED CONFIG)
list(APPEND ORB_MODULE_LIBS JsonCpp::JsonCpp)

# The crash tests' own programs: a process that crashes after setting up
# crash capture, and a stand-in for the reporter. They are built beside the
# test executable, which finds them there.
add_executable(CrashVictim ${CMAKE_CURRENT_LIST_DIR}/tests/helpers/CrashVictim.cpp)
target_link_libraries(CrashVictim PRIVATE OrbLibrary)
add_executable(CrashReporterStandIn ${CMAKE_CURRENT_LIST_DIR}/tests/helpers/CrashReporterStandIn.cpp)

# The crash tests check payloads against a JSON library's serialisation.
find_package(nlohmann_json REQUIRED)
list(APPEND ORB_MODULE_TEST_LIBS nlohmann_json::nlohmann_json)
