// The load-time tables and registries are there for a reader that runs
// while the program loads, in whatever order the files' statics are built.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/Config/ProgramConstants.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "NuExplorer/Config/Vocabularies.h"
#include "OrbCommon/VolumeMap.h"

namespace {

struct SeenAtLoad {
  bool transferStateKept = false;
  std::size_t proxyKinds = 0;
  bool quietOperations = false;
  bool pushTypes = false;
  int apiPaths = 0;
  bool volumeMap = false;
  std::mutex mutex;
  std::condition_variable done;
  bool poolRan = false;
};

// Never destroyed: a run that only lists the tests may end while the pool's
// work still notifies.
SeenAtLoad& Seen() {
  static SeenAtLoad& seen = *new SeenAtLoad;
  return seen;
}

// Runs during this file's static initialisation.
[[maybe_unused]] const bool g_readAtLoad = [] {
  SeenAtLoad& seen = Seen();
  OrbNetwork::CTransferState* state = AddTransferState(u"load-time-key", 10);
  seen.transferStateKept = state && FindTransferState(u"load-time-key") == state;
  seen.proxyKinds = ProxyKindNames().size();
  seen.quietOperations = !QuietNotFoundOperations().empty();
  seen.pushTypes = !PushMessageTypes().empty();
  seen.apiPaths = GetApiPathTableSize();
  seen.volumeMap = OrbCommon::GetVolumeMap() != nullptr;
  GetProgramThreadPool().Submit([] {
    std::lock_guard lock(Seen().mutex);
    Seen().poolRan = true;
    Seen().done.notify_all();
  });
  return true;
}();

TEST(LoadTimeObjects, AReaderDuringTheLoadFindsThemBuilt) {
  SeenAtLoad& seen = Seen();
  EXPECT_TRUE(seen.transferStateKept);
  EXPECT_EQ(seen.proxyKinds, 2u);
  EXPECT_TRUE(seen.quietOperations);
  EXPECT_TRUE(seen.pushTypes);
  EXPECT_GT(seen.apiPaths, 0);
  EXPECT_TRUE(seen.volumeMap);
  std::unique_lock lock(seen.mutex);
  EXPECT_TRUE(seen.done.wait_for(lock, std::chrono::seconds(30), [&] { return seen.poolRan; }))
      << "the program-wide pool runs work submitted during the load";
}

}  // namespace
