// The kind of a sync pair.
#pragma once

#include <cstdint>

enum class SyncType : std::int32_t {
  Beta = 0,  // one-to-one folder sync
};
