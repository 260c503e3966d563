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

# Every target builds its sources in batches (one compile of up to
# KD_UNITY_BATCH_SIZE sources of one target; static and object libraries
# only sources always taken together, kd_unity_batches): a batch parses the
# shared headers and emits their inline code once. A source that cannot
# share a batch with its neighbours carries SKIP_UNITY_BUILD_INCLUSION.
# KD_UNITY_BUILD=OFF builds every source on its own (which shows a source
# that leans on an include of its batch neighbour).
option(KD_UNITY_BUILD "Build each target's sources in batches" ON)
set(KD_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a batched build")
set(CMAKE_UNITY_BUILD ${KD_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KD_UNITY_BATCH_SIZE})

# The standard headers most sources include, compiled once per set of
# compile flags into a precompiled header that the libraries and programs
# reuse (the tests have their own, above).
set(KD_PCH_HEADERS <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <utility> <vector>)
set(KD_PCH_SOURCE ${CMAKE_BINARY_DIR}/kd_pch.cpp)
if(NOT EXISTS ${KD_PCH_SOURCE})
  file(WRITE ${KD_PCH_SOURCE} "// Holds a precompiled header of the libraries and programs.\nint main() { return 0; }\n")
endif()

# True in <out> when <target> or what it links (transitively, as far as
# compile flags travel) is one of POCO's: their definitions
# (_FILE_OFFSET_BITS, _XOPEN_SOURCE, ...) change what the standard headers
# declare, so those targets need a header built with them.
function(kd_links_poco out target)
  set(seen)
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Poco::")
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    set(links)
    if(item STREQUAL target)
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link ${links} ${interface})
      # $<LINK_ONLY:...> carries no compile flags.
      if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "^\\$<LINK_ONLY:")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Batches (UNITY_BUILD_MODE GROUP, cut here): a target's sources in their
# order, KD_UNITY_BATCH_SIZE to a batch, those of one kind together.
# scripts/unity-alone names the sources that build alone, outside any batch
# (their macros would reach their neighbours: X11's, or their own), and the
# kinds of those that batch only with their own kind (the sockets stand-in's
# users; those that open a set of namespaces at file scope);
# cmake/UnityAlone.cmake lists sources whose file-local names clash with a
# neighbour's.
include(UnityAlone)
if(KD_UNITY_BUILD)
  find_program(KD_PYTHON3 python3 REQUIRED)
  execute_process(COMMAND ${KD_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/unity-alone ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE kinds COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" kinds "${kinds}")
  foreach(line ${kinds})
    string(FIND "${line}" " " space)
    string(SUBSTRING "${line}" 0 ${space} kind)
    math(EXPR space "${space} + 1")
    string(SUBSTRING "${line}" ${space} -1 path)
    string(MD5 key "${path}")
    set(KD_UNITY_KIND_${key} ${kind})
  endforeach()
endif()
# A program takes from a static library only the objects it needs, so a
# static or object library batches only sources that every program takes
# together: cmake/unity-groups.txt puts sources in groups, each with the
# programs and shared libraries that take all of its objects and no other
# (scripts/unity-groups writes it from a tree built source by source; a
# source it does not name builds alone). A batch then brings no program an object, or a start-up function,
# it did not take before; the suite checks that with what the linker says
# it took (scripts/unity-groups --check). KD_UNITY_GROUPS=OFF builds these
# libraries source by source.
option(KD_UNITY_GROUPS "Batch the static libraries' sources that are always taken together" ON)
if(KD_UNITY_BUILD AND KD_UNITY_GROUPS)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity-groups.txt lines REGEX "^[0-9a-f]+ ")
  foreach(line ${lines})
    string(REGEX MATCH "^([0-9a-f]+) (.+)$" _ "${line}")
    string(MD5 key "${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_2}")
    set(KD_UNITY_GROUP_${key} ${CMAKE_MATCH_1})
  endforeach()
endif()

function(kd_unity_batches target)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(type ${target} TYPE)
  if(NOT unity)
    return()
  endif()
  set(grouped FALSE)
  if(type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
    if(NOT KD_UNITY_GROUPS)
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
      return()
    endif()
    set(grouped TRUE)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(kinds)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.(c|cpp)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    string(MD5 key "${path}")
    set(kind plain)
    if(DEFINED KD_UNITY_KIND_${key})
      set(kind ${KD_UNITY_KIND_${key}})
    endif()
    if(grouped)
      if(DEFINED KD_UNITY_GROUP_${key})
        set(kind g${KD_UNITY_GROUP_${key}}_${kind})
      else()
        set(kind alone)
      endif()
    endif()
    if(relative IN_LIST KD_UNITY_ALONE OR kind MATCHES "alone$")
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    if(NOT kind IN_LIST kinds)
      list(APPEND kinds ${kind})
      set(filled_${kind} 0)
      set(batch_${kind} 0)
    endif()
    if(filled_${kind} EQUAL KD_UNITY_BATCH_SIZE)
      math(EXPR batch_${kind} "${batch_${kind}} + 1")
      set(filled_${kind} 0)
    endif()
    math(EXPR filled_${kind} "${filled_${kind}} + 1")
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${kind}_${batch_${kind}})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# kd_record_takes(<target>): a program or shared library linked by lld writes
# which archive members it took, and for which symbol, to
# <its folder>/<target>.extract (what scripts/unity-groups reads).
function(kd_record_takes target)
  get_target_property(type ${target} TYPE)
  if(KD_LLD AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    get_target_property(dir ${target} BINARY_DIR)
    target_link_options(${target} PRIVATE -Wl,--why-extract=${dir}/${target}.extract)
  endif()
endfunction()

# kd_share_pch(<dir>): every C++ library and program under <dir> that has no
# precompiled header of its own reuses the holder of its kind: position-
# independent (libraries) or executable (programs), with or without POCO's
# definitions. Shared libraries that hide their symbols keep their own
# flags and build without one.
function(kd_share_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
        OR target MATCHES "^kd_(test_)?pch")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(own OR reused OR visibility OR NOT sources)
      continue()
    endif()
    kd_links_poco(poco ${target})
    if(type STREQUAL "EXECUTABLE")
      set(holder kd_pch_program)
    else()
      set(holder kd_pch_library)
    endif()
    if(poco)
      string(APPEND holder _poco)
    endif()
    if(NOT TARGET ${holder})
      if(type STREQUAL "EXECUTABLE")
        add_executable(${holder} ${KD_PCH_SOURCE})
      else()
        add_library(${holder} STATIC ${KD_PCH_SOURCE})
      endif()
      if(poco)
        find_package(Poco REQUIRED COMPONENTS Foundation)
        target_link_libraries(${holder} PRIVATE Poco::Foundation)
      endif()
      target_precompile_headers(${holder} PRIVATE ${KD_PCH_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endforeach()
  foreach(target ${targets})
    kd_unity_batches(${target})
    kd_record_takes(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kd_share_pch(${sub})
  endforeach()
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
