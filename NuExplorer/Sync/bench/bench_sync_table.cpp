// bench_sync_table: sync_table writes through the database access layer
// against the same SQL on raw sqlite3, in one run.
//
//   10,000 InsertSyncTableRow, each compiled, bound and committed on its own
//   one SyncTable::Rename of a folder with 10,000 rows below it
//
// Each figure is the median of three rounds on fresh files (on /dev/shm when
// it exists, so that the disk's flush time does not hide the layer's own
// cost); within a round the sides take turns in blocks of 250 inserts and
// rename the folder back and forth seven times each. Target: the layer at
// most 1.2 times the raw side. Exits 1 when a target is missed.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "NuExplorer/Sync/SyncTable.h"
#include "OrbDatabase/FileTimeText.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"

namespace {

constexpr int kRows = 10000;
constexpr double kTarget = 1.2;

using Clock = std::chrono::steady_clock;

constexpr char kInsertSql[] =
    "INSERT OR REPLACE INTO sync_table (local_base_path, virtual_folder, local_parent_relative_path, path_component, "
    "is_directory, file_size, creation_time, last_write_time, last_access_time) VALUES "
    "(?/*:local_base_path:path*/, ?/*:virtual_folder:enum*/, ?/*:local_parent_relative_path:path*/, "
    "?/*:path_component:path*/, ?/*:is_directory:bool*/, ?/*:file_size:size_t*/, ?/*:creation_time:filetime*/, "
    "?/*:last_write_time:filetime*/, ?/*:last_access_time:filetime*/);";
constexpr char kDeleteRowSql[] =
    "DELETE FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND local_parent_relative_path = ?/*:local_parent_relative_path:path*/ AND "
    "path_component = ?/*:path_component:path*/;";
constexpr char kDeleteBelowSql[] =
    "DELETE FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND (local_parent_relative_path LIKE ?/*:pattern:text*/ ESCAPE '|' OR "
    "local_parent_relative_path = ?/*:local_parent_relative_path:path*/);";
constexpr char kMoveRowSql[] =
    "UPDATE sync_table SET local_base_path = ?/*:binding1:path*/, virtual_folder = ?/*:binding2:enum*/, "
    "local_parent_relative_path = ?/*:binding3:path*/, path_component = ?/*:binding4:path*/ WHERE local_base_path = "
    "?/*:local_base_path:path*/ AND virtual_folder = ?/*:virtual_folder:enum*/ AND local_parent_relative_path = "
    "?/*:local_parent_relative_path:path*/ AND path_component = ?/*:path_component:path*/;";
constexpr char kMoveBelowSql[] =
    "UPDATE sync_table SET local_base_path = ?/*:binding1:path*/, virtual_folder = ?/*:binding2:enum*/, "
    "local_parent_relative_path = ?/*:binding3:path*/ || substr(local_parent_relative_path, "
    "?/*:binding5:size_t*/) WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND (local_parent_relative_path LIKE ?/*:binding4:text*/ ESCAPE '|' OR "
    "local_parent_relative_path = ?/*:local_parent_relative_path:path*/);";

const std::u16string kBase = u"C:\\Bench\\Sync folder";

std::u16string Parent(int i) { return u"top\\sub" + Platform::Utf8ToUtf16(std::to_string(i % 100)); }
std::u16string Component(int i) { return u"file " + Platform::Utf8ToUtf16(std::to_string(i)) + u".txt"; }
OrbCommon::FileTime Time(int i) { return OrbCommon::FileTimeFromTicks(133000000001234567 + i); }

// The raw side: the statement compiled, bound and stepped per call, with
// the same value conversions the layer makes.
class Raw {
 public:
  explicit Raw(sqlite3* db) : m_db(db) {}

  int Run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    bind(statement);
    const int code = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return code;
  }
  static void Text(sqlite3_stmt* s, int i, const std::u16string& text) {
    const std::string utf8 = Platform::Utf16ToUtf8(text);
    sqlite3_bind_text64(s, i, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  static void Utf8(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  static void Time(sqlite3_stmt* s, int i, OrbCommon::FileTime time) { Utf8(s, i, OrbDatabase::FormatFileTime(time)); }

 private:
  sqlite3* m_db;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The two sides on files of their own, opened side by side so that they take
// turns in small steps and meet the same load on the machine.
class Sides {
 public:
  Sides(const std::string& layerFile, const std::string& rawFile)
      : m_layer(OrbFileSystem::WinPath(Platform::FromNativePath(layerFile))) {
    SyncTable::Create(m_layer);
    {
      OrbDatabase::SQLite3Manager create(OrbFileSystem::WinPath(Platform::FromNativePath(rawFile)));
      SyncTable::Create(create);
    }
    sqlite3_open_v2(rawFile.c_str(), &m_raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(m_raw, 60000);
  }
  ~Sides() { sqlite3_close(m_raw); }

  void LayerInsert(int i) {
    InsertSyncTableRow(m_layer, kBase, VirtualFolder::Nothing, Parent(i), Component(i), false, 1000 + i, Time(i),
                       Time(i), Time(i));
  }
  void RawInsert(int i) {
    Raw(m_raw).Run(kInsertSql, [&](sqlite3_stmt* s) {
      Raw::Text(s, 1, kBase);
      sqlite3_bind_int64(s, 2, 0);
      Raw::Text(s, 3, Parent(i));
      Raw::Text(s, 4, Component(i));
      sqlite3_bind_int64(s, 5, 0);
      sqlite3_bind_int64(s, 6, 1000 + i);
      Raw::Time(s, 7, Time(i));
      Raw::Time(s, 8, Time(i));
      Raw::Time(s, 9, Time(i));
    });
  }
  void LayerRename(const std::u16string& from, const std::u16string& to) {
    SyncTable::Rename(m_layer, {kBase, VirtualFolder::Nothing, u"", from}, {kBase, VirtualFolder::Nothing, u"", to});
  }
  void RawRename(const std::u16string& from, const std::u16string& to) {
    Raw raw(m_raw);
    const std::u16string empty;
    auto key = [&](sqlite3_stmt* s, int first, const std::u16string& component) {
      Raw::Text(s, first, kBase);
      sqlite3_bind_int64(s, first + 1, 0);
      Raw::Text(s, first + 2, empty);
      Raw::Text(s, first + 3, component);
    };
    raw.Run(kDeleteRowSql, [&](sqlite3_stmt* s) { key(s, 1, to); });
    raw.Run(kDeleteBelowSql, [&](sqlite3_stmt* s) {
      Raw::Text(s, 1, kBase);
      sqlite3_bind_int64(s, 2, 0);
      Raw::Utf8(s, 3, SubtreeLikePattern(to));
      Raw::Text(s, 4, to);
    });
    raw.Run(kMoveRowSql, [&](sqlite3_stmt* s) {
      key(s, 1, to);
      key(s, 5, from);
    });
    raw.Run(kMoveBelowSql, [&](sqlite3_stmt* s) {
      Raw::Text(s, 1, kBase);
      sqlite3_bind_int64(s, 2, 0);
      Raw::Text(s, 3, to);
      sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(from.size() + 1));
      Raw::Text(s, 5, kBase);
      sqlite3_bind_int64(s, 6, 0);
      Raw::Utf8(s, 7, SubtreeLikePattern(from));
      Raw::Text(s, 8, from);
    });
  }

 private:
  OrbDatabase::SQLite3Manager m_layer;
  sqlite3* m_raw = nullptr;
};

struct Figures {
  double layerInserts = 0, rawInserts = 0, layerRename = 0, rawRename = 0;
};

using testsupport::Median;

// One round on fresh files: the inserts in blocks that the sides take in
// turn, then a rename of the 10,000-row folder, back and forth, the sides
// again in turn; a rename figure is the median of its seven runs.
Figures RunRound(const std::string& layerFile, const std::string& rawFile) {
  constexpr int kBlock = 250;
  Sides sides(layerFile, rawFile);
  Figures figures;
  for (int block = 0; block < kRows / kBlock; ++block) {
    auto layerBlock = [&] {
      const auto start = Clock::now();
      for (int i = block * kBlock; i < (block + 1) * kBlock; ++i) sides.LayerInsert(i);
      figures.layerInserts += Seconds(start);
    };
    auto rawBlock = [&] {
      const auto start = Clock::now();
      for (int i = block * kBlock; i < (block + 1) * kBlock; ++i) sides.RawInsert(i);
      figures.rawInserts += Seconds(start);
    };
    if (block % 2 == 0) {
      layerBlock();
      rawBlock();
    } else {
      rawBlock();
      layerBlock();
    }
  }
  std::vector<double> layerRenames, rawRenames;
  std::u16string from = u"top", to = u"moved";
  for (int run = 0; run < 7; ++run) {
    auto start = Clock::now();
    sides.LayerRename(from, to);
    layerRenames.push_back(Seconds(start));
    start = Clock::now();
    sides.RawRename(from, to);
    rawRenames.push_back(Seconds(start));
    std::swap(from, to);
  }
  figures.layerRename = Median(layerRenames);
  figures.rawRename = Median(rawRenames);
  return figures;
}

}  // namespace

int main() {
  const std::string root =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  const std::string folder = root + "/kd-bench-sync-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  std::vector<double> layerInsert, rawInsert, layerRename, rawRename;
  for (int round = 0; round < 3; ++round) {
    const Figures f = RunRound(folder + "/layer" + std::to_string(round) + ".db",
                               folder + "/raw" + std::to_string(round) + ".db");
    layerInsert.push_back(f.layerInserts);
    rawInsert.push_back(f.rawInserts);
    layerRename.push_back(f.layerRename);
    rawRename.push_back(f.rawRename);
  }
  std::filesystem::remove_all(folder);

  const double insertRatio = Median(layerInsert) / Median(rawInsert);
  const double renameRatio = Median(layerRename) / Median(rawRename);
  std::printf("%d inserts: layer %.3f s, raw %.3f s, ratio %.2f (target <= %.1f)\n", kRows, Median(layerInsert),
              Median(rawInsert), insertRatio, kTarget);
  std::printf("rename over %d rows: layer %.4f s, raw %.4f s, ratio %.2f (target <= %.1f)\n", kRows,
              Median(layerRename), Median(rawRename), renameRatio, kTarget);
  return insertRatio <= kTarget && renameRatio <= kTarget ? 0 : 1;
}
