# Helpers shared by every module's CMakeLists.txt.

set(KD_TEST_TIMEOUT 120 CACHE STRING "Default CTest timeout of one test, in seconds")

# Test objects are most of what a cold build costs, and the suite does not
# run faster for optimising them: they build without optimisation and with
# line tables only (enough for a failure's stack), after the build type's
# own flags. The sanitizer builds keep their flags for every object.
set(KD_TEST_COMPILE_OPTIONS -O0 -g1 CACHE STRING "Compile options of the test objects, after the build type's")
set(KD_TEST_OPTIONS)
if(NOT KD_SANITIZE)
  set(KD_TEST_OPTIONS ${KD_TEST_COMPILE_OPTIONS})
endif()

# The heaviest headers of the test files are compiled once into a
# precompiled header that every test reuses: GoogleTest, GoogleMock,
# nlohmann-json (the test server's harness) and the standard headers that
# most test files include. The holder is an executable so that the header is
# built with the same code-model flags (-fPIE) as the test executables.
set(KD_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <algorithm> <atomic> <chrono>
  <condition_variable> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <thread> <vector>)
set(KD_TEST_PCH_SOURCE ${CMAKE_BINARY_DIR}/kd_test_pch.cpp)
if(NOT EXISTS ${KD_TEST_PCH_SOURCE})
  file(WRITE ${KD_TEST_PCH_SOURCE} "// Holds the tests' precompiled header.\nint main() { return 0; }\n")
endif()

# kd_test_pch_holder(<name> [<libraries>...]): a holder of the tests'
# precompiled header, built with the libraries' usage requirements.
function(kd_test_pch_holder name)
  add_executable(${name} ${KD_TEST_PCH_SOURCE})
  target_link_libraries(${name} PUBLIC GTest::gmock GTest::gtest ${ARGN})
  target_compile_options(${name} PRIVATE ${KD_TEST_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${KD_TEST_PCH_HEADERS})
endfunction()
kd_test_pch_holder(kd_test_pch)

# kd_test_reuse_poco_pch(<test>): a test whose libraries carry POCO's
# definitions (_FILE_OFFSET_BITS, _LARGEFILE64_SOURCE, _XOPEN_SOURCE), with
# which the plain header cannot be used, reuses one built with them.
function(kd_test_reuse_poco_pch test)
  if(NOT TARGET kd_test_pch_poco)
    kd_test_pch_holder(kd_test_pch_poco Poco::Foundation)
  endif()
  set_target_properties(${test} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM kd_test_pch_poco)
  add_dependencies(${test} kd_test_pch_poco)
endfunction()

# Tests that end their own process, a forked copy of it or a child crashed on
# purpose (GoogleTest's death tests and the crash-dump tests, by the
# convention that their suites end in "DeathTest") carry the label "death":
# the sanitizer runs leave them out (ctest -LE death).
set(KD_DEATH_TESTS "*DeathTest.*")

# kd_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>])
# One GoogleTest executable per module; every discovered test gets a timeout
# (three times as long under a sanitizer).
function(kd_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${KD_TEST_TIMEOUT})
  endif()
  if(KD_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${KD_TEST_OPTIONS})
  # Every test may mark itself privileged (testsupport/Privileged.h).
  if(TARGET testsupport)
    target_link_libraries(${name} PRIVATE testsupport)
  endif()
  target_precompile_headers(${name} REUSE_FROM kd_test_pch)
  set(death FALSE)
  foreach(src ${ARG_SOURCES})
    file(READ ${src} text)
    if(text MATCHES "DeathTest")
      set(death TRUE)
    endif()
  endforeach()
  if(death)
    gtest_discover_tests(${name}
      TEST_FILTER "-${KD_DEATH_TESTS}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    gtest_discover_tests(${name}
      TEST_FILTER "${KD_DEATH_TESTS}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS death
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()

# kd_glob_tests(<exe-name> <dir> LIBS <targets...> [TIMEOUT <seconds>])
# Builds <dir>/tests/*.cpp into one test executable when the folder has tests.
function(kd_glob_tests name dir)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests)
    if(ARG_TIMEOUT)
      kd_add_test(${name} SOURCES ${tests} LIBS ${ARG_LIBS} TIMEOUT ${ARG_TIMEOUT})
    else()
      kd_add_test(${name} SOURCES ${tests} LIBS ${ARG_LIBS})
    endif()
  endif()
endfunction()

# kd_copy_login_res(<target>): the login component's shipped "LoginRes"
# folder beside the target's file, refreshed on every build of the target.
set(KD_LOGIN_RES_DIR ${PROJECT_SOURCE_DIR}/loginsdk/LoginRes)
function(kd_copy_login_res target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${KD_LOGIN_RES_DIR} $<TARGET_FILE_DIR:${target}>/LoginRes
    VERBATIM)
endfunction()

# kd_glob_sources(<out-var> <dir>): the module's own sources (not its tests).
function(kd_glob_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
