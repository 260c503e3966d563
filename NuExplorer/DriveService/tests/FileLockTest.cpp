// Locking and unlocking a file: one address, two verbs, no client mode.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"

namespace {

using tstest::json;

// Locks a seeded file, tries to lock it again and unlocks it, then compares the requests in the
// server's log. LockRequests keeps just the entries with "/lock" in their path, so other requests,
// such as a path lookup, cannot shift the indexes.
class FileLock : public DriveOps {
 protected:
  void SetUp() override { Start(json::parse(R"({"myDrive":[{"name":"a.txt","content":"a"}]})")); }
  static json LockRequests() {
    json out = json::array();
    for (const json& entry : Requests())
      if (std::string(entry["path"]).find("/lock") != std::string::npos) out.push_back(entry);
    return out;
  }
};

TEST_F(FileLock, LockPostsAndUnlockDeletesTheSameAddress) {
  ASSERT_TRUE(m_manager->ChangeLockFile(u"\\My Drive\\a.txt", true)) << GetServerLastError();
  EXPECT_FALSE(m_manager->ChangeLockFile(u"\\My Drive\\a.txt", true)) << "already locked";
  EXPECT_EQ(GetServerLastError(), 4000u) << "ALREADY_LOCKED_FILE";
  ASSERT_TRUE(m_manager->ChangeLockFile(u"\\My Drive\\a.txt", false)) << GetServerLastError();
  const json log = LockRequests();
  // The refused second lock is sent as well, so the entries are lock, refused lock and unlock, and
  // the unlock is at index 2.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[2]["method"], "DELETE");
  EXPECT_EQ(log[0]["path"], "/rl/7/v1/files/" + Id("/my/a.txt") + "/lock");
  EXPECT_EQ(log[2]["path"], log[0]["path"]);
  EXPECT_EQ(log[0]["query"], "service=drive");
  EXPECT_EQ(log[2]["query"], "service=drive");
  EXPECT_EQ(log[0]["bodySize"], 0);

  EXPECT_FALSE(m_manager->ChangeLockFile(u"\\My Drive\\none.txt", true));
  // Still the three from before: the filter leaves out whatever the failed path lookup may have
  // sent.
  EXPECT_EQ(LockRequests().size(), 3u) << "no id, no request";
}

}  // namespace
