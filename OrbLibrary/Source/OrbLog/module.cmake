# OrbLog writes through the compiled spdlog library (with the system {fmt}).
find_package(spdlog REQUIRED)
set(ORB_MODULE_LIBS spdlog::spdlog)
