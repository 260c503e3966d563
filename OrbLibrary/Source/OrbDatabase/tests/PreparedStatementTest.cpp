/*
 * Runs tagged prepared statements against real database files, often with a second, raw connection
 * to write rows or see what was stored. A statement is compiled from a connection, takes its
 * arguments by name when it runs, and goes back to the connection's cache when destroyed if its
 * text is of a kept kind. Result codes are compared as SQLite's numbers: 100 for a row, 101 for
 * done, 1 for an error. The later tests cover that cache, the user version and the fragments put
 * into placeholders.
 */
#include "OrbDatabase/PreparedStatement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "OrbDatabase/SQLite3Manager.h"
#include "OrbDatabase/StatementCache.h"
#include "OrbDatabase/UserVersion.h"
#include "OrbDatabase/tests/support/SqliteTestFiles.h"

using namespace OrbDatabase;
using namespace OrbDatabase::SQLite3;
using OrbCommon::FileTimeFromTicks;
using OrbCommon::TicksOf;
using OrbFileSystem::WinPath;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

enum class Colour : std::int32_t { Red = 1, Blue = -7 };

using CreateValues = PreparedStatement<
    "CREATE TABLE v (i INTEGER, n INTEGER, e INTEGER, b INTEGER, s INTEGER, t TEXT, bl BLOB, p TEXT, f DATETIME, "
    "ob INTEGER, ot TEXT);">;
using InsertValues = PreparedStatement<
    "INSERT INTO v VALUES (?/*:i:integer*/, ?/*:n:int*/, ?/*:e:enum*/, ?/*:b:bool*/, ?/*:s:size_t*/, ?/*:t:text*/, "
    "?/*:bl:blob*/, ?/*:p:path*/, ?/*:f:filetime*/, ?/*:ob:bool?*/, ?/*:ot:text?*/);">;
using SelectValues = PreparedStatement<
    "SELECT i/*:integer*/, n/*:int*/, e/*:enum*/, b/*:bool*/, s/*:size_t*/, t/*:text*/, bl/*:blob*/, p/*:path*/, "
    "f/*:filetime*/, ob/*:bool?*/, ot/*:text?*/ FROM v ORDER BY ROWID;">;

class Statements : public ::testing::Test {
 protected:
  void SetUp() override { CreateValues(db).Execute(); }

  // Declared before db, so the folder exists when the file is opened and outlives the connection.
  TempFolder folder;
  SQLite3Manager db{folder.Win("a.db")};
};

}  // namespace

TEST_F(Statements, EveryTagTypeRoundTrips) {
  const std::vector<std::uint8_t> bytes{0, 1, 255};
  // SQLite integers are signed 64-bit, so 18446744073709551615 lies beyond their range and must
  // still come back whole.
  EXPECT_EQ(InsertValues(db).Execute(Arg<"i">(std::int64_t{-5000000000}), Arg<"n">(-3), Arg<"e">(Colour::Blue),
                                     Arg<"b">(true), Arg<"s">(std::uint64_t{18446744073709551615u}),
                                     Arg<"t">(std::string("naïve")), Arg<"bl">(bytes),
                                     Arg<"p">(WinPath(u"C:\\Docs\\😀 x")), Arg<"f">(FileTimeFromTicks(133000000001234567)),
                                     Arg<"ob">(std::optional<bool>()), Arg<"ot">(std::optional<std::string>(""))),
            101);
  // The values reach their parameters by name, whatever the order given.
  EXPECT_EQ(InsertValues(db).Execute(Arg<"ot">(std::optional<std::string>()), Arg<"ob">(std::optional<bool>(false)),
                                     Arg<"f">(FileTimeFromTicks(0)), Arg<"p">(WinPath()), Arg<"bl">(std::vector<std::uint8_t>()),
                                     Arg<"t">(std::string()), Arg<"s">(std::uint64_t{0}), Arg<"b">(false),
                                     Arg<"e">(Colour::Red), Arg<"n">(7), Arg<"i">(std::int64_t{1})),
            101);

  // The cursor steps to the first row while it is built, so Code and Current are ready before any
  // Next.
  RowCursor<SelectValues> rows(SelectValues{db});
  ASSERT_EQ(rows.Code(), 100);
  auto& r = rows.Current();
  EXPECT_EQ(r.Get<"i">(), -5000000000);
  EXPECT_EQ(r.Get<"n">(), -3);
  // An enum column is read as its integer, so Blue comes back as -7.
  EXPECT_EQ(r.Get<"e">(), -7);
  EXPECT_TRUE(r.Get<"b">());
  EXPECT_EQ(r.Get<"s">(), 18446744073709551615u);
  EXPECT_EQ(r.Get<"t">(), "naïve");
  EXPECT_EQ(r.Get<"bl">(), bytes);
  EXPECT_EQ(r.Get<"p">().native(), u"C:\\Docs\\😀 x");
  EXPECT_EQ(TicksOf(r.Get<"f">()), 133000000001234567);
  EXPECT_FALSE(r.Get<"ob">().has_value());
  ASSERT_TRUE(r.Get<"ot">().has_value());  // present and empty is not NULL
  EXPECT_EQ(*r.Get<"ot">(), "");
  rows.Next();
  ASSERT_EQ(rows.Code(), 100);
  EXPECT_EQ(rows.Current().Get<"e">(), 1);
  EXPECT_EQ(rows.Current().Get<"ob">(), std::optional<bool>(false));
  EXPECT_FALSE(rows.Current().Get<"ot">().has_value());
  rows.Next();
  EXPECT_EQ(rows.Code(), 101);

  RawDatabase raw(folder.Native("a.db"));
  // Looks at the stored form: typeof tells the absent optional (null) from the empty string
  // (text), and the file time is text with seven fraction digits.
  EXPECT_EQ(raw.Scalar("SELECT typeof(ob) || ',' || typeof(ot) || ',' || f FROM v WHERE ROWID = 1"),
            "null,text,2022-06-18 04:26:40.1234567");
}

TEST_F(Statements, ColumnsOfAnotherStorageClassKeepTheirDefaults) {
  RawDatabase raw(folder.Native("a.db"));
  // INTEGER affinity converts only what loses nothing, so 'x' stays text, 2.5 stays real and X'01'
  // stays a blob, and the tagged reads meet classes they do not expect.
  raw.Exec("INSERT INTO v VALUES ('x', 'y', 2.5, 'true', X'01', NULL, 'text', X'02', 'yesterday', 'no', X'03')");
  // DATETIME has numeric affinity, so 12345 is stored as an integer and the column keeps 0 ticks,
  // while the unparsable text of the first row reads as 1970.
  raw.Exec("INSERT INTO v (f) VALUES (12345)");
  RowCursor<SelectValues> rows(SelectValues{db});
  ASSERT_EQ(rows.Code(), 100);
  auto& r = rows.Current();
  EXPECT_EQ(r.Get<"i">(), 0);
  EXPECT_EQ(r.Get<"n">(), 0);
  EXPECT_EQ(r.Get<"e">(), 0);
  EXPECT_FALSE(r.Get<"b">());
  EXPECT_EQ(r.Get<"s">(), 0u);
  EXPECT_EQ(r.Get<"t">(), "");                                     // NULL text
  EXPECT_TRUE(r.Get<"bl">().empty());
  EXPECT_TRUE(r.Get<"p">().empty());
  EXPECT_EQ(TicksOf(r.Get<"f">()), 116444736000000000);           // bad text: 1970
  EXPECT_EQ(r.Get<"ob">(), std::optional<bool>(false));            // present, not an integer
  EXPECT_EQ(r.Get<"ot">(), std::optional<std::string>(""));
  rows.Next();
  ASSERT_EQ(rows.Code(), 100);
  EXPECT_EQ(TicksOf(rows.Current().Get<"f">()), 0);                // not text: default
}

TEST_F(Statements, AFailedBindSkipsTheWriteButNotTheQuery) {
  // Values on this connection may now hold at most 100 bytes, so binding the 200-byte text fails;
  // the raw connections keep their own limit.
  sqlite3_limit(db.Get(), SQLITE_LIMIT_LENGTH, 100);
  const std::string longText(200, 'x');
  using InsertText = PreparedStatement<"INSERT INTO v (i, t) VALUES (?/*:i:integer*/, ?/*:t:text*/);">;
  using SelectText = PreparedStatement<"SELECT i/*:integer*/ FROM v WHERE t IS ?/*:t:text*/;">;
  // This row's t is an empty string, not NULL, so the query below must pass it by.
  EXPECT_EQ(InsertText(db).Execute(Arg<"i">(std::int64_t{1}), Arg<"t">(std::string())), 101);

  ::testing::internal::CaptureStdout();
  // The write is not stepped after the failed bind; stepping it would store row 2 with a NULL
  // text.
  EXPECT_EQ(InsertText(db).Execute(Arg<"i">(std::int64_t{2}), Arg<"t">(longText)), 1);
  // The query runs with the parameter NULL and finds the row whose t is NULL.
  RawDatabase(folder.Native("a.db")).Exec("INSERT INTO v (i) VALUES (3)");
  // IS matches NULL with NULL, where = would match nothing.
  RowCursor<SelectText> rows(SelectText{db}, Arg<"t">(longText));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "??? ?\?!\n??? ?\?!\n");
  ASSERT_EQ(rows.Code(), 100);
  EXPECT_EQ(rows.Current().Get<"i">(), 3);
  RawDatabase raw(folder.Native("a.db"));
  EXPECT_EQ(raw.Scalar("SELECT COUNT(*) FROM v WHERE i = 2"), "0");
}

TEST_F(Statements, AColumnCountMismatchThrowsOnTheFirstRowOnly) {
  using Short = PreparedStatement<"SELECT i/*:integer*/, t FROM v;">;
  // Short tags one of its two columns. The mismatch is found when a row is read, so an empty table
  // ends normally.
  EXPECT_EQ(RowCursor<Short>(Short{db}).Code(), 101);  // no row, nothing read
  EXPECT_FALSE(Short(db).QueryOne());
  RawDatabase(folder.Native("a.db")).Exec("INSERT INTO v (i) VALUES (1)");
  try {
    // The throw comes from building the cursor, since that already reads the first row.
    RowCursor<Short> rows(Short{db});
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), StartsWith("SQLite Error: mismatch between read_row and sql columns"));
  }
}

TEST_F(Statements, ARefusedTextThrowsWithTheQuery) {
  using Bad = PreparedStatement<"SELECT x/*:int*/ FROM missing_table;">;
  try {
    // The text is compiled in the constructor, so the missing table is refused there, before
    // anything runs.
    Bad bad(db);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), StartsWith("SQLite Error 1: SQL logic error\nQuery String: SELECT x/*:int*/ FROM "
                                         "missing_table;"));
  }
}

TEST_F(Statements, AStepErrorEndsTheRowsAndIsReported) {
  RawDatabase(folder.Native("a.db")).Exec("INSERT INTO v (i) VALUES (1); INSERT INTO v (i) VALUES (2);");
  using Failing = PreparedStatement<"SELECT abs(?/*:x:integer*/) AS v/*:integer*/;">;
  ::testing::internal::CaptureStdout();
  // The absolute value would be 9223372036854775808, one above the largest 64-bit integer, so
  // SQLite fails the step.
  RowCursor<Failing> rows(Failing{db}, Arg<"x">(std::int64_t{INT64_MIN}));  // integer overflow
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SQLite Error 1: SQL logic error\n");
  // A failed step does not throw; a caller tells it from the normal end by the code, 1 against
  // 101.
  EXPECT_EQ(rows.Code(), 1);
}

TEST_F(Statements, AStatementGivenBackIsTakenByTheNextOfItsTextOnly) {
  using SelectOne = PreparedStatement<"SELECT i/*:integer*/ FROM v WHERE i = ?/*:i:integer*/;">;
  RawDatabase(folder.Native("a.db")).Exec("INSERT INTO v (i) VALUES (1); INSERT INTO v (i) VALUES (2);");
  sqlite3_stmt* compiled[2] = {};
  {
    SelectOne first(db);
    // Two in use at once are two compiled statements.
    SelectOne second(db);
    compiled[0] = first.Handle();
    compiled[1] = second.Handle();
    EXPECT_NE(compiled[0], compiled[1]);
    EXPECT_EQ(first.QueryOne(Arg<"i">(std::int64_t{2}))->Get<"i">(), 2);
  }
  {
    SelectOne again(db);
    // Both statements were given back under the same text, and the cache promises no order between
    // them.
    EXPECT_TRUE(again.Handle() == compiled[0] || again.Handle() == compiled[1]);
    EXPECT_EQ(again.QueryOne(Arg<"i">(std::int64_t{1}))->Get<"i">(), 1);
    const SelectValues other(db);
    // One of the two is in use and the other is still kept, so neither address can be reused for
    // the newly compiled text; a match would mean the wrong statement was handed out.
    EXPECT_TRUE(other.Handle() != compiled[0] && other.Handle() != compiled[1]);
  }
  // The binding of the earlier run is gone: a failed bind queries with NULL.
  sqlite3_limit(db.Get(), SQLITE_LIMIT_LENGTH, 100);
  using SelectText = PreparedStatement<"SELECT i/*:integer*/ FROM v WHERE t IS ?/*:t:text*/;">;
  EXPECT_FALSE(SelectText(db).QueryOne(Arg<"t">(std::string("none"))));
  ::testing::internal::CaptureStdout();
  // Both rows have a NULL t, so the first is found; a leftover "none" would have matched no row.
  EXPECT_EQ(SelectText(db).QueryOne(Arg<"t">(std::string(200, 'x')))->Get<"i">(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "??? ?\?!\n");
}

TEST_F(Statements, ACursorLeftBetweenRowsEndsItsReadAndTheNextStartsAtTheFirstRow) {
  RawDatabase(folder.Native("a.db")).Exec("INSERT INTO v (i) VALUES (1); INSERT INTO v (i) VALUES (2);");
  {
    // The cursor is destroyed after the first of two rows, which leaves it to the return to the
    // cache to reset the statement.
    RowCursor<SelectValues> rows(SelectValues{db});
    ASSERT_EQ(rows.Code(), 100);
  }
  // Another connection can write at once: the kept statement holds no read.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(folder.Native("a.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // With no waiting time, a read lock still held would fail the insert at once.
  sqlite3_busy_timeout(other, 0);
  EXPECT_EQ(sqlite3_exec(other, "INSERT INTO v (i) VALUES (3)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  std::vector<std::int64_t> seen;
  // Row 1 was already read by the abandoned cursor; seeing it again shows that the kept statement
  // restarted.
  for (RowCursor<SelectValues> rows(SelectValues{db}); rows.HasRow(); rows.Next()) seen.push_back(rows.Current().Get<"i">());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(Statements, AKeptStatementFollowsAChangedSchema) {
  RawDatabase(folder.Native("a.db")).Exec("INSERT INTO v (i) VALUES (1)");
  using Count = PreparedStatement<"SELECT COUNT(*) AS n/*:integer*/ FROM v;">;
  EXPECT_EQ(Count(db).QueryOne()->Get<"n">(), 1);
  // The change comes through another connection, so this cache is not cleared; SQLite itself must
  // recompile the kept statement when it is next stepped.
  RawDatabase(folder.Native("a.db")).Exec("DROP TABLE v; CREATE TABLE v (i INTEGER, x TEXT); INSERT INTO v (i) VALUES (5); "
                                          "INSERT INTO v (i) VALUES (6);");
  EXPECT_EQ(Count(db).QueryOne()->Get<"n">(), 2);
}

TEST_F(Statements, ASchemaChangeRefusesAsBeforeWhatItMadeInvalid) {
  using AddColumn = PreparedStatement<"ALTER TABLE v ADD COLUMN extra INTEGER;">;
  using SelectExtra = PreparedStatement<"SELECT extra/*:int?*/ FROM v;">;
  using Drop = PreparedStatement<"DROP TABLE v;">;
  EXPECT_EQ(AddColumn(db).Execute(), 101);
  // ALTER is not a kept kind, so the text is compiled again and the duplicate column is refused in
  // the constructor.
  EXPECT_THROW(AddColumn{db}, std::runtime_error);  // the column is there
  EXPECT_FALSE(SelectExtra(db).QueryOne());
  EXPECT_EQ(db.Statements()->KeptCount(), 1u);
  EXPECT_EQ(Drop(db).Execute(), 101);
  // A schema change through this connection empties the cache, so SelectExtra is compiled anew
  // below and refused, its table being gone.
  EXPECT_EQ(db.Statements()->KeptCount(), 0u);
  EXPECT_THROW(SelectExtra{db}, std::runtime_error);
}

TEST(StatementCache, OnlyQueriesAndRowChangesAreKept) {
  for (const char* kept : {"SELECT 1", "  insert into t values (1)", "-- note\nUPDATE t SET a = 1",
                           "/* x */ DELETE FROM t", "REPLACE INTO t VALUES (1)", "WITH a AS (SELECT 1) SELECT * FROM a"})
    EXPECT_TRUE(StatementCache::IsKeptKind(kept)) << kept;
  // Texts without a first word are refused too: the empty one and those whose comment runs to the
  // end.
  for (const char* other : {"CREATE TABLE t (a)", "ALTER TABLE t ADD COLUMN b", "DROP TABLE t", "PRAGMA user_version",
                            "BEGIN", "COMMIT;", "ATTACH 'x' AS y", "VACUUM", "", "/* unterminated", "-- only a note"})
    EXPECT_FALSE(StatementCache::IsKeptKind(other)) << other;
}

TEST(StatementCache, KeptStatementsLetTheConnectionCloseAndLaterOnesAreFinalized) {
  TempFolder folder;
  using Select = PreparedStatement<"SELECT 1 AS n/*:integer*/;">;
  std::optional<Select> outliving;
  std::shared_ptr<StatementCache> cache;
  ::testing::internal::CaptureStdout();
  {
    SQLite3Manager first(folder.Win("b.db"));
    EXPECT_EQ(Select(first).QueryOne()->Get<"n">(), 1);
    SQLite3Manager moved(std::move(first));
    EXPECT_FALSE(first.Statements());
    // Sharing ownership keeps the cache object alive after the connection is gone, so its count
    // can still be read.
    cache = moved.Statements();
    EXPECT_EQ(cache->KeptCount(), 1u);
    EXPECT_EQ(Select(moved).QueryOne()->Get<"n">(), 1);  // taken from the cache the connection moved with
  }
  // The connection closed without a statement of its own left open.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(cache->KeptCount(), 0u);
  // Given back after the close: finalized, not kept.
  SQLite3Manager db(folder.Win("c.db"));
  outliving.emplace(db);
  cache = db.Statements();
  cache->Close();
  // The statement was in use during Close, so it comes back to a closed cache.
  outliving.reset();
  EXPECT_EQ(cache->KeptCount(), 0u);
}

TEST(StatementCache, AFullCacheFinalizesWhatIsGivenBack) {
  TempFolder folder;
  SQLite3Manager db(folder.Win("d.db"));
  using Select = PreparedStatement<"SELECT 1 AS n/*:integer*/;">;
  std::vector<Select> live;
  // All 67 are in use together, so none can be taken from the cache and each is compiled
  // separately.
  for (std::size_t i = 0; i < StatementCache::kMaxKept + 3; ++i) live.emplace_back(db);
  // Of the 67 given back, 64 are kept and 3 finalized.
  live.clear();
  EXPECT_EQ(db.Statements()->KeptCount(), StatementCache::kMaxKept);
}

TEST_F(Statements, UserVersionIsWrittenThroughTheIntegerPlaceholder) {
  EXPECT_EQ(GetUserVersion(db), 0);
  // user_version is a signed 32-bit number: -1 puts a minus sign into the SQL text, and 2147483647
  // is the largest value.
  for (int version : {4, -1, 2147483647}) {
    SetUserVersion(db, version);
    EXPECT_EQ(GetUserVersion(db), version);
  }
}

TEST(SqlFragments, QuoteIdentifiersAndRefuseNul) {
  EXPECT_EQ(SqlFragment::QuotedIdentifier("plain").Text(), "\"plain\"");
  // The inner quote is doubled, so the semicolon and dashes remain part of the name.
  EXPECT_EQ(SqlFragment::QuotedIdentifier("we\"ird; --").Text(), "\"we\"\"ird; --\"");
  EXPECT_EQ(SqlFragment::QuotedIdentifier("").Text(), "\"\"");
  // The length is given because a view made from the pointer alone would stop at the NUL and hold
  // just "a".
  EXPECT_THROW(SqlFragment::QuotedIdentifier(std::string_view("a\0b", 3)), std::invalid_argument);
  EXPECT_EQ(SqlFragment::Integer(-12).Text(), "-12");
  EXPECT_EQ(SqlFragment::ConstantName<"sync_table">().Text(), "sync_table");
}

TEST(SqlFragments, AQuotedNameIsOneTableWhateverItHolds) {
  TempFolder folder;
  SQLite3Manager db(folder.Win("q.db"));
  using CreateNamed = PreparedStatement<"CREATE TABLE <name> (x INTEGER);">;
  using CountTables = PreparedStatement<"SELECT COUNT(*) AS count/*:size_t*/ FROM sqlite_master;">;
  for (const char* name : {"we\"ird; DROP TABLE keep; --", "with space", "x'); --"})
    EXPECT_EQ(CreateNamed(db, "<name>", SqlFragment::QuotedIdentifier(name)).Execute(), 101) << name;
  // Three names must give exactly three tables; one that ended its quotes early would fail or
  // change the count.
  EXPECT_EQ(CountTables(db).QueryOne()->Get<"count">(), 3u);
}
