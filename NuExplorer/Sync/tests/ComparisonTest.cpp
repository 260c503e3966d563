// The three comparisons of one item on real files and real rows: the cases
// of the decision tables with what each leaves on disk, on the server, in
// the rows and in the item's state.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "EngineFixture.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "ThreeWayTable.h"

namespace {

using OrbFileSystem::WinPath;
using Result = FolderSyncManager::ComparisonResult;
// The base time in Unix seconds; the tests place the sides before or after it by known distances.
constexpr long kT = 1700000000;

class ComparisonTest : public EngineTest {
 protected:
  // The item's three attributes as a run would hand them over.
  struct Views {
    // Owned here and lent to the comparisons as raw pointers, so a Views has to outlive the call
    // it is passed to.
    std::unique_ptr<FileAttributeInterface> local, server;
    std::unique_ptr<DatabaseFileAttribute> stored;
  };
  // Names in the tests use '/', while the fake server's items are keyed with '\\': "d/new.txt" has
  // to become "d\\new.txt" or the lookup would miss it.
  static std::u16string ServerOf(const std::string& name) {
    std::u16string p = Server(Platform::Utf8ToUtf16(name));
    std::replace(p.begin(), p.end(), u'/', u'\\');
    return p;
  }
  // Reads all three sides afresh at each call, so a test may change disk, server or row between
  // two comparisons and the next one sees it.
  Views Read3(const std::string& name) {
    Views v;
    v.local = folder1->MakeFileAttribute(Local(name));
    v.server = folder2->MakeFileAttribute(ServerOf(name));
    v.stored = manager->GetDatabaseFileAttribute(Local(name), *folder1, *folder2, *processor);
    return v;
  }
  bool Trig(const std::string& name) {
    const Views v = Read3(name);
    return manager->TrigonometricComparison(Local(name), ServerOf(name), *folder1, *folder2,
                                            *processor, v.local.get(), v.server.get(), v.stored.get());
  }
  // The parent's result matters only to tests about pending folder deletions; the others take the
  // default of a settled parent.
  Result Tri(const std::string& name, Result parent = Result::Synchronized) {
    const Views v = Read3(name);
    return manager->TriangularComparison(Local(name), ServerOf(name), *folder1, *folder2,
                                         *processor, v.local.get(), v.server.get(), v.stored.get(), parent);
  }
  // The two-way form is handed the local view and the row but no server view, so what it decides
  // rests on those two and on what it asks the server itself.
  Result Bin(const std::string& name) {
    const Views v = Read3(name);
    return manager->BinaryComparison2(Local(name), ServerOf(name), *folder1, *folder2, *processor,
                                      v.local.get(), v.stored.get(), Result::Synchronized);
  }
  // Returns nullopt for an absent item, which keeps "not there" apart from "there but empty". It
  // uses find because operator[] would create the item it was asked about.
  std::optional<std::string> ServerContent(const std::string& name) {
    auto it = server->items.find(ServerOf(name));
    if (it == server->items.end()) return std::nullopt;
    return it->second.content;
  }
  std::optional<std::string> LocalContent(const std::string& name) {
    if (!Exists("A/" + name)) return std::nullopt;
    return EngineTest::Read("A/" + name);
  }
  // Sets the last-write time with nanoseconds.
  void SetMtimeNs(const std::string& relative, long seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Native(relative).c_str(), times, 0), 0);
  }
};

TEST_F(ComparisonTest, TheThreeWayTableOnAFile) {
  int index = 0;
  for (const threeway::Case& c : threeway::kCases) {
    SCOPED_TRACE(c.name);
    // Each case has a file name of its own (f0, f1, ...), since all of them share one folder, one
    // server and one set of rows.
    const std::string f = "f" + std::to_string(index++);
    const std::u16string sf = Server(Platform::Utf8ToUtf16(f));
    // The file stands on disk only while its row is stored. It is removed again so that a case
    // without a local side really starts without one, and a case with one writes it anew below.
    if (c.row) {
      Write("A/" + f, *c.row);
      SetMtime("A/" + f, kT);
      StoreRow(f);
      std::filesystem::remove(Native("A/" + f));
    }
    if (c.local) {
      Write("A/" + f, *c.local);
      SetMtime("A/" + f, c.localTime);
    }
    if (c.server) server->AddFile(sf, *c.server, c.serverTime);
    // The return value alone would not show a wrong direction, so the contents of both sides, the
    // row and the shown state are checked as well.
    EXPECT_EQ(Trig(f), c.result);
    EXPECT_EQ(LocalContent(f), c.localAfter);
    EXPECT_EQ(ServerContent(f), c.serverAfter);
    EXPECT_EQ(HasRow(f), c.rowAfter);
    EXPECT_EQ(states.get()->Last(Local(f)), c.state);
  }
  // The server counts over the whole loop, so this also catches a deletion sent by mistake in any
  // other case.
  EXPECT_EQ(server->Count("Delete"), 1) << "only case 6 deletes on the server";
}

TEST_F(ComparisonTest, BothChangedIsAConflictWhateverTheRowSays) {
  for (const bool withRow : {false, true}) {
    SCOPED_TRACE(withRow ? "14" : "9");
    const std::string name = withRow ? "b.txt" : "a.txt";
    if (withRow) {
      Write("A/" + name, "base");
      // With a row, the three times are all apart: row at kT - 7200, local at kT - 3600, server at
      // kT. Neither side matches the row, so neither can be taken as the unchanged one.
      SetMtime("A/" + name, kT - 7200);
      StoreRow(name);
    }
    Write("A/" + name, "local work");
    SetMtime("A/" + name, kT - 3600);
    server->AddFile(ServerOf(name), "server work!", kT);
    EXPECT_TRUE(Trig(name));
    EXPECT_EQ(LocalContent("Conflict_Local_" + name), "local work");
    EXPECT_EQ(LocalContent("Conflict_Server_" + name), "server work!");
    EXPECT_EQ(ServerContent("Conflict_Local_" + name), "local work");
    EXPECT_FALSE(LocalContent(name));
  }
  // One conflict from each pass of the loop, with and without a row.
  EXPECT_EQ(manager->Conflicts().Count(account), 2);
}

TEST_F(ComparisonTest, LessThanTwoSecondsApartIsTheSameFile) {
  Write("A/near.txt", "same");
  // 1.9 seconds after the server's time, just under the limit: the two count as the same file, and
  // a row is written without a conflict.
  SetMtimeNs("A/near.txt", kT + 1, 900000000);
  server->AddFile(Server(u"near.txt"), "same", kT);
  EXPECT_TRUE(Trig("near.txt"));
  EXPECT_TRUE(HasRow("near.txt"));
  EXPECT_EQ(manager->Conflicts().Count(account), 0);

  Write("A/far.txt", "same");
  // Exactly 2 seconds is already too far apart. The contents are then compared, and as they are
  // equal the local time goes from kT + 2 back to kT.
  SetMtimeNs("A/far.txt", kT + 2, 0);
  server->AddFile(Server(u"far.txt"), "same", kT);
  EXPECT_TRUE(Trig("far.txt"));
  // Equal contents: no copies, the local file takes the server's time.
  EXPECT_EQ(states.get()->Last(Local("far.txt")), "Done");
  EXPECT_EQ(Mtime("A/far.txt"), kT);
  EXPECT_FALSE(Exists("A/Conflict_Local_far.txt"));
}

TEST_F(ComparisonTest, ExcludedAndTemporaryNames) {
  Write("A/desktop.ini", "[x]");
  EXPECT_TRUE(Trig("desktop.ini")) << "only here: nothing happens";
  EXPECT_FALSE(FailItem("desktop.ini"));
  EXPECT_FALSE(ServerContent("desktop.ini"));
  server->AddFile(Server(u"desktop.ini"), "[y]");
  // With the excluded name on both sides the comparison can no longer pass it over silently, so it
  // becomes a fail item.
  EXPECT_FALSE(Trig("desktop.ini"));
  EXPECT_EQ(FailReason("desktop.ini"), SyncResult::Fail);
  EXPECT_EQ(states.get()->Last(Local("desktop.ini")), "Failed");

  // The user's own file with a download's temporary name stays on both
  // sides and is not sent; so is one only on the server, and its row.
  Write("A/film.downloading", "my film");
  EXPECT_TRUE(Trig("film.downloading"));
  EXPECT_EQ(LocalContent("film.downloading"), "my film");
  EXPECT_FALSE(ServerContent("film.downloading"));
  server->AddFile(Server(u"film.downloading"), "their film");
  StoreRow("film.downloading");
  EXPECT_TRUE(Trig("film.downloading"));
  EXPECT_EQ(LocalContent("film.downloading"), "my film");
  EXPECT_EQ(ServerContent("film.downloading"), "their film");
  // A row and a server item without a local file would otherwise read as "deleted here" and be
  // passed on to the server. The temporary name prevents that, so the server's file stays.
  std::filesystem::remove(Native("A/film.downloading"));
  EXPECT_TRUE(Trig("film.downloading"));
  EXPECT_EQ(ServerContent("film.downloading"), "their film");
  EXPECT_FALSE(LocalContent("film.downloading"));
  EXPECT_EQ(server->Count("Delete"), 0);
  EXPECT_EQ(server->Count("AsyncPUT"), 0);
  // The same state through the two-way form, which must not send the deletion either.
  EXPECT_EQ(Bin("film.downloading"), Result::Synchronized);
  EXPECT_EQ(server->Count("Delete"), 0);
}

TEST_F(ComparisonTest, AMalwareItemTakesOnlyTheEnginesOwnCopy) {
  Write("A/v.exe", "copy");
  SetMtime("A/v.exe", kT);
  server->AddFile(Server(u"v.exe"), "copy", kT);
  StoreRow("v.exe");
  // Blocked only after the row is stored, so the local file still agrees with the row: it is the
  // engine's own copy and may be deleted.
  server->items[Server(u"v.exe")].blocked = true;
  EXPECT_FALSE(Trig("v.exe"));
  EXPECT_FALSE(Exists("A/v.exe"));
  EXPECT_FALSE(HasRow("v.exe"));
  EXPECT_EQ(states.get()->Last(Local("v.exe")), "DeletedRestrictedFile");

  Write("A/w.exe", "copy");
  SetMtime("A/w.exe", kT);
  server->AddFile(Server(u"w.exe"), "copy", kT);
  StoreRow("w.exe");
  // Written after the row was stored, so the file no longer agrees with it. It now holds the
  // user's work, which has to stay, and the item fails with Malware instead.
  Write("A/w.exe", "edited by the user");
  server->items[Server(u"w.exe")].blocked = true;
  EXPECT_FALSE(Trig("w.exe"));
  EXPECT_EQ(LocalContent("w.exe"), "edited by the user");
  EXPECT_EQ(FailReason("w.exe"), SyncResult::Malware);
}

TEST_F(ComparisonTest, AnUnreadableSideIsAFailItemAndTouchesNothing) {
  Write("A/u.txt", "mine");
  server->AddFile(Server(u"u.txt"), "theirs");
  server->unreadable.insert(Server(u"u.txt"));
  EXPECT_FALSE(Trig("u.txt"));
  // The server's refusal (1000) names the reason.
  EXPECT_EQ(FailReason("u.txt"), SyncResult::InternalServerError);
  EXPECT_EQ(LocalContent("u.txt"), "mine");
  EXPECT_EQ(states.get()->Last(Local("u.txt")), "Failed");
}

TEST_F(ComparisonTest, FolderDeletionsWaitForTheirSubtreeInTheTriangularForm) {
  MakeFolder("A/d");
  server->AddFolder(Server(u"d"));
  StoreRow("d");
  // The folder is now here and in the row but gone from the server, which reads as a deletion made
  // there. The comparison only asks for confirmation and leaves folder and row alone, since the
  // children have not been looked at yet.
  server->items.erase(Server(u"d"));
  EXPECT_EQ(Tri("d"), Result::LocalFolderDeletionConfirmationRequired);
  EXPECT_TRUE(Exists("A/d"));
  EXPECT_TRUE(HasRow("d"));

  Write("A/d/new.txt", "new");
  // The parent's pending deletion is passed in. A new child is uploaded and answers Canceled,
  // which tells the caller that the parent must be kept.
  EXPECT_EQ(Tri("d/new.txt", Result::LocalFolderDeletionConfirmationRequired), Result::LocalFolderDeletionCanceled);
  EXPECT_EQ(ServerContent("d/new.txt"), "new");

  // The mirror: deleted here, unchanged on the server.
  MakeFolder("A/e");
  server->AddFolder(Server(u"e"));
  StoreRow("e");
  std::filesystem::remove(Native("A/e"));
  EXPECT_EQ(Tri("e"), Result::ServerFolderDeletionConfirmationRequired);
  EXPECT_TRUE(server->items.count(Server(u"e")));
  server->AddFile(Server(u"e\\n.txt"), "n");
  // The new file on the server has to come down although its parent no longer exists here, so A/e
  // is there again afterwards.
  EXPECT_EQ(Tri("e/n.txt", Result::ServerFolderDeletionConfirmationRequired), Result::ServerFolderDeletionCanceled);
  EXPECT_EQ(LocalContent("e/n.txt"), "n");

  // The two-way form: a folder only in the rows waits too; a file goes.
  MakeFolder("A/g");
  StoreRow("g");
  std::filesystem::remove(Native("A/g"));
  EXPECT_EQ(Bin("g"), Result::ServerFolderDeletionConfirmationRequired);
  Write("A/h.txt", "h");
  SetMtime("A/h.txt", kT);
  server->AddFile(Server(u"h.txt"), "h", kT);
  StoreRow("h.txt");
  std::filesystem::remove(Native("A/h.txt"));
  EXPECT_EQ(Bin("h.txt"), Result::Synchronized);
  EXPECT_FALSE(ServerContent("h.txt"));
  // Only h.txt was deleted on the server; the folders e and g merely reported that they wait.
  EXPECT_EQ(server->Count("Delete"), 1);
}

TEST_F(ComparisonTest, TheTwoWayTable) {
  Write("A/n.txt", "new");
  EXPECT_EQ(Bin("n.txt"), Result::Synchronized);
  EXPECT_EQ(ServerContent("n.txt"), "new");
  // Nothing changed since the upload, so this second pass has to find the item settled.
  EXPECT_EQ(Bin("n.txt"), Result::Synchronized);
  EXPECT_EQ(states.get()->Last(Local("n.txt")), "Done");
  Write("A/n.txt", "newer!");
  // The length goes from 3 to 6 bytes and the time is set by hand, so the change shows however
  // quickly the two writes follow each other.
  SetMtime("A/n.txt", kT + 500);
  EXPECT_EQ(Bin("n.txt"), Result::Synchronized);
  EXPECT_EQ(ServerContent("n.txt"), "newer!");
}

}  // namespace
