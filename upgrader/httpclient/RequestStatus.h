// The outcome of one request of the HTTP client.
#pragma once

#include <cstdint>

enum class RequestStatus : std::int32_t {
  Created = 0,
  Running = 1,
  Queued = 2,
  Failed = 3,
  TimedOut = 4,
  Incomplete = 5,
  Succeeded = 6,
  NotInitialized = 7,
  Cancelled = 8,
  NotTransferred = 9,
  NotFound = 12,
  Locked = 13,
  FilePrepareFailed = 14,
  RangeNotSatisfiable = 15,
  ConnectionFailed = 16,
  Rejected = 17,
  FileMoveFailed = 18,
  Unauthorized = 22,
  PrepareFailed = 24,
};
