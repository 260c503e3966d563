# The common-service client writes its requests with jsoncpp.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::JSONCPP)
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET GLOBAL jsoncpp)
endif()
set(ORB_MODULE_LIBS PkgConfig::JSONCPP)

# bench_pipe: round trips through the pipe client and server beside a raw
# socketpair echo (a program, not a test).
add_executable(bench_pipe ${dir}/bench/bench_pipe.cpp)
target_link_libraries(bench_pipe PRIVATE OrbLibrary)
