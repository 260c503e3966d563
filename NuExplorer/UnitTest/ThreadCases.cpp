#include <chrono>
#include <memory>

#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/OrbLruCache.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Wait.h"

namespace UnitTest {

std::u16string FireAndForgetCase() {
  auto message = std::make_unique<std::u16string>(u"Fire and Forget");
  GetSharedThreadPool().Submit([cell = std::shared_ptr<std::u16string>(std::move(message))] {
    const std::u16string text = *cell;
    OrbLogger(u"Debug").Info("Wait 5 seconds");
    Sleep(5000);
    OrbLogger(u"Debug").Info("Message: {}", text);
  });
  return u"Test done";
}

std::u16string LruCacheCase() {
  const auto start = std::chrono::steady_clock::now();
  OrbLruCache cache;
  {
    TP_CALLBACK_ENVIRON& shared = GetSharedThreadPool().m_environment;
    cache.Put(1, OrbThread::AsyncCall(shared, [] {
                Sleep(5000);
                return 1;
              }));
    cache.Put(2, OrbThread::AsyncCall(shared, [] {
                Sleep(3000);
                return 4;
              }));
    cache.Put(3, 9);
    OrbLogger(u"Debug").Info("1 * 1 = {}", cache.Take(1).value_or(-1));
    OrbLogger(u"Debug").Info("1 * 1 = {}", cache.Take(1).value_or(-1));
    OrbLogger(u"Debug").Info("2 * 2 = {}", cache.Take(2).value_or(-1));
    OrbLogger(u"Debug").Info("3 * 3 = {}", cache.Take(3).value_or(-1));
    OrbLogger(u"Debug").Info("4 * 4 = {}", cache.Take(4).value_or(16));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ToString<std::u16string>(fmt::format("Test Done({}ms)", elapsed.count()));
}

}  // namespace UnitTest
