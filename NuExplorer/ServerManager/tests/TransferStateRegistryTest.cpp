/*
 * Exercises adding to and finding in the transfer registry. A key leads to the state added last
 * under it, an earlier state of the same key stays usable through its own pointer, and keys differ
 * by letter case.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "NuExplorer/ServerManager/TransferStateRegistry.h"

namespace {

TEST(TransferStateRegistry, KeysFindTheirLatestStateAndOldOnesStayValid) {
  OrbNetwork::CTransferState* first = AddTransferState(u"mgr1:\\Docs\\a.txt", 1000);
  OrbNetwork::CTransferState* second = AddTransferState(u"mgr1:\\Docs\\a.txt", 2000);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(FindTransferState(u"mgr1:\\Docs\\a.txt"), second);
  EXPECT_EQ(second->m_owner, 2000u) << "the total sits in the first field";
  EXPECT_EQ(second->m_llTransferred.load(), 0);
  first->Store(500, 1, 1);  // the old state is still a live record
  EXPECT_EQ(first->m_llTransferred.load(), 500);
  EXPECT_EQ(FindTransferState(u"mgr1:\\docs\\A.TXT"), nullptr);
  EXPECT_EQ(FindTransferState(u"never added"), nullptr);
}

TEST(TransferStateRegistry, AddsAndFindsFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {
        CString key;
        key.Format(u"t%d:%d", t, i);
        OrbNetwork::CTransferState* state = AddTransferState(key, i);
        EXPECT_EQ(FindTransferState(key), state);
      }
    });
  }
  // After the joins all 400 adds (4 threads with 100 keys each) are finished, so the last lookup
  // must see owner 99 under "t3:99".
  for (auto& th : threads) th.join();
  EXPECT_EQ(FindTransferState(u"t3:99")->m_owner, 99u);
}

}  // namespace
