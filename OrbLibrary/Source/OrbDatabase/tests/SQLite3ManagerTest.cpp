/*
 * Checks how a connection opens, moves and closes on real files, with the failures too: a parent
 * that is a file, a folder that cannot be made, and a close refused because a statement is alive.
 * The last test makes one connection wait for another's lock and uses SleepWatch, installed as the
 * default VFS, to learn when SQLite's busy handler sleeps. The watch has to be installed before
 * the connection opens and removed after it closes.
 */
#include "OrbDatabase/SQLite3Manager.h"

#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "OrbDatabase/PreparedStatement.h"
#include "OrbDatabase/tests/support/SqliteTestFiles.h"

using namespace OrbDatabase;
using namespace OrbDatabase::SQLite3;
using ::testing::StartsWith;

// 1 means SQLite was built for serialized mode, in which threads may share one connection.
TEST(SQLite3Manager, TheLibrarySerializes) { EXPECT_EQ(sqlite3_threadsafe(), 1); }

TEST(SQLite3Manager, CreatesTheMissingFoldersAndTheFile) {
  TempFolder folder;
  {
    SQLite3Manager db(folder.Win("a/b/c/x.db"));
    EXPECT_NE(db.Get(), nullptr);
    SQLite3Manager moved(std::move(db));
    EXPECT_EQ(db.Get(), nullptr);
    EXPECT_NE(moved.Get(), nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.Native("a/b/c/x.db")));
}

TEST(SQLite3Manager, AParentThatIsAFileFailsTheOpen) {
  TempFolder folder;
  std::ofstream(folder.Native("file")) << "x";
  try {
    SQLite3Manager db(folder.Win("file/x.db"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), StartsWith("SQLITE Error 14: unable to open database file"));
  }
}

TEST(SQLite3Manager, AFolderThatCannotBeMadeIsReported) {
  TempFolder folder;
  std::ofstream(folder.Native("file")) << "x";
  try {
    SQLite3Manager db(folder.Win("file/sub/x.db"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), StartsWith("SQLite Error: Could not create DB file(Error 20: Not a directory)"));
  }
}

TEST(SQLite3Manager, ClosingWithAStatementAliveIsReported) {
  TempFolder folder;
  auto* db = new SQLite3Manager(folder.Win("x.db"));
  sqlite3* handle = db->Get();
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT 1", -1, &statement, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStdout();
  delete db;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SQLITE Error 5: database is locked\n");
  sqlite3_finalize(statement);
  EXPECT_EQ(sqlite3_close(handle), SQLITE_OK);  // the refused close left it open
}

namespace {

// The default VFS with a sleep that reports each call: SQLite's busy handler
// sleeps between its retries, so the first call shows a writer waiting.
class SleepWatch {
 public:
  SleepWatch() {
    m_base = sqlite3_vfs_find(nullptr);
    // A copy of the default VFS, so that file access works as before and only the name and the
    // sleep differ.
    m_vfs = *m_base;
    m_vfs.zName = "kd-sleep-watch";
    m_vfs.xSleep = &SleepWatch::Sleep;
    s_watch = this;
    // The 1 makes this VFS the default for connections opened from now on.
    sqlite3_vfs_register(&m_vfs, 1);
  }
  ~SleepWatch() {
    // The former default is restored before m_vfs is unregistered, as SQLite must not keep a
    // pointer into a destroyed object.
    sqlite3_vfs_register(m_base, 1);
    sqlite3_vfs_unregister(&m_vfs);
    s_watch = nullptr;
  }

  // Waits until the busy handler slept once; false after the bound.
  bool WaitForSleep() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_sleeps > 0; });
  }

 private:
  static int Sleep(sqlite3_vfs*, int microseconds) {
    SleepWatch* self = s_watch;
    {
      // Counting under the mutex keeps the waiting thread from missing the change between its
      // check and its wait.
      std::lock_guard<std::mutex> lock(self->m_mutex);
      ++self->m_sleeps;
    }
    self->m_changed.notify_all();
    return self->m_base->xSleep(self->m_base, microseconds);
  }

  static inline SleepWatch* s_watch = nullptr;
  sqlite3_vfs* m_base = nullptr;
  sqlite3_vfs m_vfs{};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_sleeps = 0;
};

}  // namespace

TEST(SQLite3Manager, AWriterWaitsForAnotherConnectionsLock) {
  TempFolder folder;
  // Built before db and so destroyed after it: the connection uses this VFS for its whole life.
  SleepWatch watch;
  SQLite3Manager db(folder.Win("x.db"));
  PreparedStatement<"CREATE TABLE t (x INTEGER);">(db).Execute();

  RawDatabase holder(folder.Native("x.db"));
  // BEGIN IMMEDIATE takes the write lock at once, so the writer's insert finds the database busy.
  holder.Exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
  int code = 0;
  std::thread writer([&] { code = PreparedStatement<"INSERT INTO t VALUES (2);">(db).Execute(); });
  // Release the lock only once the writer is seen waiting in the busy handler.
  const bool waited = watch.WaitForSleep();
  // Runs even when the wait timed out, so that the writer can finish and be joined.
  holder.Exec("COMMIT;");
  writer.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(holder.Scalar("SELECT group_concat(x) FROM t"), "1,2");
}
