/*
 * Checks the cache-file registry against real files in a temporary folder, and the edit-save
 * registry against records owned by the test. The cache tests run on a fake clock moved by hand,
 * so ten-minute lifetimes pass at once. They look at both the registry entry and the disk, because
 * dropping an entry's last id must also delete its local file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "NuExplorer/FileManager/CacheFileManager.h"
#include "NuExplorer/FileManager/EditSaveManager.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/TempDir.h"

namespace {

// A registry is a local of the test body, so it is destroyed before TearDown takes the fake clock
// away.
class CacheFiles : public ::testing::Test {
 protected:
  void SetUp() override { m_clock = &Platform::FakeClock::Install(); }
  void TearDown() override { Platform::FakeClock::Uninstall(); }

  // A real file in the work folder; its program path ("C:\..." form).
  CString MakeFile(const std::string& name) {
    std::string native = m_dir.File(name);
    testsupport::WriteFile(native, "content");
    // The native path /tmp/x/kept, for example, becomes C:\tmp\x\kept; Exists still checks the
    // native one.
    CString path = CString(u"C:") + CString(native.c_str());
    path.Replace(u'/', u'\\');
    return path;
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(m_dir.File(name)); }

  testsupport::TempDir m_dir{"kd-cachefiles"};
  Platform::FakeClock* m_clock = nullptr;
};

TEST_F(CacheFiles, AnEntryExpiresAfterItsLifetimeUnlessLookedUp) {
  CCacheFileManager registry;
  registry.Insert(u"KEPT", MakeFile("kept"), 7, 8, 600);
  registry.Insert(u"IDLE", MakeFile("idle"), 7, 8, 600);
  // Fifteen minutes outlast the 600-second lifetime, so KEPT survives only because each lookup
  // starts its time anew, while IDLE ages to 900000 ms.
  for (int minute = 0; minute < 15; ++minute) {
    m_clock->Advance(60000);
    ASSERT_NE(registry.GetCacheFile(u"KEPT"), nullptr) << "looked up every minute, at minute " << minute;
  }
  EXPECT_EQ(registry.GetCacheFile(u"IDLE"), nullptr);
  EXPECT_FALSE(Exists("idle")) << "its local file went with it";
  EXPECT_TRUE(Exists("kept"));

  registry.Insert(u"EDGE", MakeFile("edge"), 1, 2, 600);
  m_clock->Advance(600000);
  EXPECT_NE(registry.GetCacheFile(u"EDGE"), nullptr) << "exactly 600000 ms is not yet past";
  // The lookup just before restarted the lifetime, so a full 600001 ms must pass again to be over
  // the limit.
  m_clock->Advance(600001);
  registry.Remove(u"unrelated");  // any operation drops what expired
  EXPECT_FALSE(Exists("edge"));
}

TEST_F(CacheFiles, SharedEntriesKeepTheFileUntilTheLastIdGoes) {
  CCacheFileManager registry;
  registry.Insert(u"A", MakeFile("shared"), 5, 6, 600);
  registry.Copy(u"A", u"A");
  EXPECT_EQ(registry.GetCacheFile(u"A")->m_lReferences.load(), 1) << "a copy onto itself changes nothing";
  registry.Copy(u"A", u"B");
  registry.Copy(u"missing", u"C");
  EXPECT_EQ(registry.GetCacheFile(u"C"), nullptr);
  // Both ids lead to the same entry object, not to two entries naming one file.
  EXPECT_EQ(registry.GetCacheFile(u"B"), registry.GetCacheFile(u"A"));
  registry.Remove(u"A");
  EXPECT_TRUE(Exists("shared"));
  EXPECT_EQ(registry.GetCacheFile(u"B")->m_llSize, 5);
  registry.Remove(u"B");
  EXPECT_FALSE(Exists("shared"));

  registry.Insert(u"R", MakeFile("old"), 1, 1, 600);
  // The two files have different names so that deleting the old one can be told from keeping the
  // new one.
  registry.Insert(u"R", MakeFile("new"), 2, 2, 600);
  EXPECT_FALSE(Exists("old")) << "registering again releases the old entry";
  EXPECT_EQ(registry.GetCacheFile(u"R")->m_llSize, 2);
  registry.Clear();
  EXPECT_FALSE(Exists("new"));
}

TEST_F(CacheFiles, AnEntryHeldByAnotherThreadOutlivesItsRemoval) {
  CCacheFileManager registry;
  registry.Insert(u"H", MakeFile("held"), 42, 43, 600);
  std::shared_ptr<CCacheFile> held = registry.GetCacheFile(u"H");
  std::thread remover([&] { registry.Remove(u"H"); });
  // Joining first makes the removal complete before the checks, so the result does not depend on
  // timing.
  remover.join();
  EXPECT_EQ(registry.GetCacheFile(u"H"), nullptr);
  EXPECT_FALSE(Exists("held")) << "the local file goes with its last id";
  // The holder still reads a live entry (ASan checks it).
  EXPECT_EQ(held->m_llSize, 42);
  EXPECT_EQ(held->m_WriteTime, 43u);
  EXPECT_EQ(held->m_strLocalPath.Right(4), u"held");
}

TEST(EditSave, FindMatchesKindOneWithExactOwnerAndHome) {
  CEditSaveManager registry;
  // The records share owner and home, so only the kind can tell them apart. The registry hands
  // back the inserted pointer, which is why results are compared by address.
  EditSaveInfo rename{EM_RENAME_OR_MOVE, u"C:\\word.exe", u"\\doc.docx", 1};
  EditSaveInfo change{EM_SPECIFIC_CHANGE, u"C:\\word.exe", u"\\doc.docx", 2};
  registry.Insert(u"\\A.tmp", &rename);
  registry.Insert(u"\\B.tmp", &change);
  EXPECT_EQ(registry.Find(u"C:\\word.exe", u"\\doc.docx"), &change);
  EXPECT_EQ(registry.Find(u"C:\\WORD.EXE", u"\\doc.docx"), nullptr);
  EXPECT_EQ(registry.Find(u"C:\\word.exe", u"\\Doc.docx"), nullptr);
  registry.Remove(u"\\b.TMP");
  // The rename record is still registered under the same owner and home, so null here also shows
  // that its kind is passed over.
  EXPECT_EQ(registry.Find(u"C:\\word.exe", u"\\doc.docx"), nullptr) << "removed by path without case";
  EXPECT_EQ(change.tick, 2u) << "the record itself stays its owner's";
}

}  // namespace
