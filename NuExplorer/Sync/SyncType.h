// The kind of a sync pair.
#pragma once

#include <cstdint>

enum class SyncType : std::int32_t {
  Beta = 0,      // one-to-one folder sync
  RealTime = 1,  // the key of an account's real-time jobs, never a pair's
};
