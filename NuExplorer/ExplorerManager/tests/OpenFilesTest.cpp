// The open-file list and the upload test of an open file.
#include <gtest/gtest.h>

#include <future>

#include "HubFixture.h"

namespace {

using namespace hub_test;

// Checks the manager's list of open files and its answer to whether an open file is still being
// uploaded. OpenFiles copies the list under its lock, so that tests can compare plain strings. The
// fixture swaps the drive's server manager for one that counts PROPFIND calls, which shows if and
// when the server is asked. The last test slows the server down to prove that the list stays
// usable during a query.
std::vector<std::u16string> OpenFiles(CExplorerManager& manager) {
  OrbCommon::CLockGuard guard(&manager.m_ExplorerInformation.m_Lock);
  std::vector<std::u16string> files;
  const CStringList& list = manager.m_ExplorerInformation.m_OpenFiles;
  // GetNext returns the entry and moves the position on; after the last entry the position is null
  // and the loop ends.
  for (POSITION at = list.GetHeadPosition(); at;) files.push_back(list.GetNext(at).Str());
  return files;
}

TEST(HubOpenFiles, EntriesAreUniqueWithoutRegardToCaseAndCountedByFolder) {
  CExplorerManager manager;
  manager.AddOpenFile(u"W:", u"\\F\\a.txt");
  // Differs from the first entry in case alone, so nothing is added and the first spelling stays.
  manager.AddOpenFile(u"W:", u"\\f\\A.TXT");
  manager.AddOpenFile(u"W:", u"\\F\\Sub\\b.txt");
  manager.AddOpenFile(u"W:", u"\\F2\\c.txt");
  EXPECT_EQ(OpenFiles(manager), (std::vector<std::u16string>{u"W:\\F\\a.txt", u"W:\\F\\Sub\\b.txt", u"W:\\F2\\c.txt"}));
  // Files at any depth count, so a.txt and Sub\b.txt make 2. F2 begins with the same letters but
  // is another folder, so a bare prefix comparison would wrongly give 3.
  EXPECT_EQ(manager.CountOpenFiles(u"W:\\F"), 2);
  EXPECT_EQ(manager.CountOpenFiles(u"w:\\f\\sub"), 1);
  EXPECT_EQ(manager.CountOpenFiles(u"W:\\F\\a.txt"), 0) << "a file holds nothing";
  EXPECT_EQ(manager.CountOpenFiles(u""), 3);
  // Removal ignores case too, and removing a path that was never added changes nothing.
  manager.RemoveOpenFile(u"W:", u"\\F\\A.txt");
  manager.RemoveOpenFile(u"W:", u"\\None.txt");
  EXPECT_EQ(OpenFiles(manager), (std::vector<std::u16string>{u"W:\\F\\Sub\\b.txt", u"W:\\F2\\c.txt"}));
}

// The drive's manager, with a mark when a server query begins.
class MarkedManager : public TestManager {
 public:
  using TestManager::TestManager;
  // Counts before passing the call on, so that a test waiting on the counter wakes while the query
  // is still under way.
  int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater* option) override {
    entered.Add();
    return TestManager::PROPFIND(path, list, depth, option);
  }
  Counter entered;
};

class HubProgressFile : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    m_marked = new MarkedManager(*m_account_manager(), "000000000403", ServiceTypeMount);
    CDrive* drive = Drive();
    // Deleted before the pointer is overwritten, which would otherwise lose the old manager.
    delete drive->m_pServerManager;
    drive->m_pServerManager = m_marked;
  }
  OpsManager* m_account_manager() { return DriveOps::m_account.get(); }
  MarkedManager* m_marked = nullptr;
};

// The list is consulted before the server: a file that is not in it gives false without a query.
// With no active drive the count stays at 1, although the file is still listed.
TEST_F(HubProgressFile, AFileNotOpenIsNotAskedForAndAnOpenOneIsAskedOnce) {
  EXPECT_FALSE(m_manager->IsProgressFile(kMount, u"\\My Drive\\Docs\\a.txt"));
  EXPECT_EQ(m_marked->entered.Get(), 0);
  m_manager->AddOpenFile(kMount, u"\\My Drive\\Docs\\a.txt");
  // The company drive's records never say "not uploaded".
  EXPECT_FALSE(m_manager->IsProgressFile(kMount, u"\\my drive\\docs\\A.TXT"));
  EXPECT_EQ(m_marked->entered.Get(), 1);
  m_noActiveDrive = true;
  EXPECT_FALSE(m_manager->IsProgressFile(kMount, u"\\My Drive\\Docs\\a.txt"));
  EXPECT_EQ(m_marked->entered.Get(), 1);
}

TEST_F(HubProgressFile, TheListIsNotHeldWhileTheServerIsAsked) {
  m_manager->AddOpenFile(kMount, u"\\My Drive\\Docs\\a.txt");
  s_server->Control("PUT", "/control/faults",
                    {{"rules", {{{"path", "/"}, {"match", "prefix"}, {"kind", "latency"}, {"latencyMs", 3000}}}}});
  std::atomic<bool> done{false};
  // The future waits for its task when it is destroyed, and done is declared before it, so the
  // flag outlives the thread even if an assertion leaves the test early.
  auto asked = std::async(std::launch::async, [&] {
    const bool result = m_manager->IsProgressFile(kMount, u"\\My Drive\\Docs\\a.txt");
    done = true;
    return result;
  });
  ASSERT_TRUE(m_marked->entered.WaitFor(1));
  // The query is now inside its 3000 ms delay. If it held the list's lock, this call would block
  // until the answer came, and done would be true at the check below.
  m_manager->AddOpenFile(kMount, u"\\My Drive\\Docs\\b.txt");
  EXPECT_EQ(m_manager->CountOpenFiles(u"W:\\My Drive"), 2);
  EXPECT_FALSE(done.load()) << "the other file's entry waited for the server";
  EXPECT_FALSE(asked.get());
  s_server->Control("DELETE", "/control/faults");
}

}  // namespace
