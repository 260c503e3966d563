// The progress sink of a run: the update engine reports the two phases
// through it and keeps the download's byte counters in it.
#pragma once

#include <cstdint>

class IUpdateProgress {
 public:
  virtual ~IUpdateProgress() = default;
  virtual void OnDownloadProgress(std::int32_t percent) = 0;
  virtual void OnDownloadFinished(std::int32_t code) = 0;
  virtual void OnInstallProgress(std::int32_t percent) = 0;
  virtual void OnInstallFinished(std::int32_t code) = 0;

  std::int64_t totalSize = 0;       // package size
  std::int64_t downloadedSize = 0;  // bytes written and verified
  std::int64_t rangeSize = 0;       // length of the request in flight
};
