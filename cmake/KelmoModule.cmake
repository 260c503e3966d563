# Helpers shared by every module's CMakeLists.txt.

set(KD_TEST_TIMEOUT 120 CACHE STRING "Default CTest timeout of one test, in seconds")

# GoogleTest and GoogleMock are the heaviest headers of every test file:
# they are compiled once into a precompiled header that all tests reuse.
# The holder is an executable so that the header is built with the same
# code-model flags (-fPIE) as the test executables that reuse it.
set(KD_TEST_PCH_SOURCE ${CMAKE_BINARY_DIR}/kd_test_pch.cpp)
if(NOT EXISTS ${KD_TEST_PCH_SOURCE})
  file(WRITE ${KD_TEST_PCH_SOURCE} "// Holds the tests' precompiled header.\nint main() { return 0; }\n")
endif()
add_executable(kd_test_pch ${KD_TEST_PCH_SOURCE})
target_link_libraries(kd_test_pch PUBLIC GTest::gmock GTest::gtest)
target_precompile_headers(kd_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)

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
