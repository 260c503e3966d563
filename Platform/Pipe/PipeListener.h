// Internal: the listening socket of a pipe name in this process, with the
// server instances put up on it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Pipe/PipeHandshake.h"

namespace Platform::PipeDetail {

class PipeObject;

struct Listener {
  ~Listener();
  ino_t inode = 0;
  dev_t device = 0;
  std::u16string key;
  std::string path;
  int fd = -1;
  bool perUser = true;
  DWORD defaultTimeOut = kDefaultWaitMs;
  DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
  std::mutex m;
  std::vector<std::weak_ptr<PipeObject>> instances;

  std::vector<std::shared_ptr<PipeObject>> LiveInstances();
  // A closed instance no longer counts, even while it is still referenced.
  void Forget(const PipeObject* instance);
};

}  // namespace Platform::PipeDetail
