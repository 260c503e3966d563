// Statements over tagged SQL texts (see SqlTags.h). Each text is its own
// class with a parameter record and a row record made from its tags when the
// program is built; values are bound by position in tag order and columns
// read in select order.
//
//   using Delete = PreparedStatement<"DELETE FROM t WHERE k = ?/*:k:text*/;">;
//   int code = Delete(db).Execute(Arg<"k">(key));
//
// A failed bind writes "??? ??!\n" to standard output; Execute then returns 1
// (SQLITE_ERROR) without stepping, a query still steps with the parameter
// NULL. A query step that gives neither a row nor done writes
// "SQLite Error {code}: {text}\n" to standard output and ends the rows.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "OrbDataStructure/FixedString.h"
#include "OrbDataStructure/TaggedTuple.h"
#include "OrbDatabase/ColumnValues.h"
#include "OrbDatabase/SQLite3Manager.h"
#include "OrbDatabase/SqlFragment.h"
#include "OrbDatabase/SqlTags.h"

namespace OrbDatabase::SQLite3 {

using OrbDataStructure::FixedString;
using OrbDataStructure::InternalTaggedTuple::Member;
using OrbDataStructure::InternalTaggedTuple::NamedValue;
using OrbDataStructure::InternalTaggedTuple::TaggedTuple;

// The value for the parameter of a name: Arg<"local_base_path">(path).
template <FixedString Name, class T>
NamedValue<Name, T&&> Arg(T&& value) {
  return NamedValue<Name, T&&>{std::forward<T>(value)};
}

// The untyped part of every statement: the handle and its life. A handle
// takes a compiled statement of its text from the connection's cache when
// one is kept there and gives it back when destroyed.
class StatementHandle {
 public:
  StatementHandle(StatementHandle&& other) noexcept
      : m_statement(std::exchange(other.m_statement, nullptr)),
        m_cache(std::move(other.m_cache)),
        m_text(std::move(other.m_text)) {}
  StatementHandle& operator=(StatementHandle&& other) noexcept;
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  ~StatementHandle();

  sqlite3_stmt* Handle() const { return m_statement; }

 protected:
  // Compiles the whole text; throws OrbExtendedStdException over
  // std::runtime_error ("SQLite Error {}: {}\nQuery String: {}") when SQLite
  // refuses it. The number of placeholders must match the tags.
  StatementHandle(SQLite3Manager& db, std::string_view sql, std::size_t parameters);
  // The same after every occurrence of tag was replaced by the fragment.
  StatementHandle(SQLite3Manager& db, std::string_view sql, std::string_view tag, const SqlFragment& replacement,
                  std::size_t parameters);

  // Reset and clear the bindings: the first code that is not SQLITE_OK, else 0.
  int BeginExecute();
  // Reset and, when that succeeded, clear the bindings.
  void BeginQuery();
  int Step();
  // Steps a query; an error code is reported on standard output.
  int StepQuery();
  static void ReportBindFailure();

 private:
  void Compile(SQLite3Manager& db, std::string_view sql, std::size_t parameters);
  void Release() noexcept;
  sqlite3_stmt* m_statement = nullptr;
  std::shared_ptr<StatementCache> m_cache;
  std::string m_text;  // the compiled text, the cache's key; empty for a text that is not kept
};

namespace Details {

[[noreturn]] void ThrowColumnMismatch();
int ColumnCount(sqlite3_stmt* statement);

template <FixedString Sql>
struct Tags {
  static constexpr std::size_t count = CountTags(Sql.view());
  static constexpr auto all = ReadTags<count>(Sql.view());
  static_assert(TagsValid(Sql.view(), all), "malformed, unknown or repeated tag in the SQL text");

  static constexpr std::size_t CountOf(bool parameter) {
    std::size_t n = 0;
    for (const Tag& tag : all) n += tag.parameter == parameter ? 1 : 0;
    return n;
  }
  // Position in `all` of the i-th parameter or column.
  static constexpr std::size_t IndexOf(bool parameter, std::size_t i) {
    for (std::size_t k = 0; k < count; ++k)
      if (all[k].parameter == parameter && i-- == 0) return k;
    return count;
  }
  static constexpr std::size_t parameters = CountOf(true);
  static constexpr std::size_t columns = CountOf(false);
  static_assert(CountPlaceholders(Sql.view()) == parameters, "every ? placeholder needs its tag");

  template <std::size_t K>
  using MemberAt = Member<OrbDataStructure::SubString<Sql, all[K].nameOffset, all[K].nameLength>(),
                          TagValueType<all[K].type, all[K].optional>>;

  template <bool Parameter, std::size_t... I>
  static auto MakeRecord(std::index_sequence<I...>) -> TaggedTuple<MemberAt<IndexOf(Parameter, I)>...>;

  using Params = decltype(MakeRecord<true>(std::make_index_sequence<parameters>()));
  using Row = decltype(MakeRecord<false>(std::make_index_sequence<columns>()));
};

template <class Target, class Source>
void AssignMember(Target& target, Source&& source) {
  using S = std::remove_cvref_t<Source>;
  if constexpr (std::is_enum_v<S>) {
    target = static_cast<Target>(source);
  } else {
    target = std::forward<Source>(source);
  }
}

template <class Record, class... Values>
Record MakeRecord(Values&&... values) {
  static_assert(sizeof...(Values) == Record::size, "one value for every parameter");
  static_assert(OrbDataStructure::InternalTaggedTuple::DistinctNames<std::remove_cvref_t<Values>...>(),
                "each parameter is given once");
  Record record;
  (
      [&] {
        using V = std::remove_cvref_t<Values>;
        constexpr std::size_t i = Record::IndexOf(V::name);
        static_assert(i < Record::size, "no parameter of that name in the SQL text");
        AssignMember(record.template At<i>(), std::forward<decltype(values.value)>(values.value));
      }(),
      ...);
  return record;
}

template <class Record, std::size_t... I>
bool BindRecord(sqlite3_stmt* statement, const Record& record, void (*onFailure)(), std::index_sequence<I...>) {
  bool ok = true;
  (
      [&] {
        if (!BindValue(statement, static_cast<int>(I + 1), record.template At<I>())) {
          onFailure();
          ok = false;
        }
      }(),
      ...);
  return ok;
}

template <class Record, std::size_t... I>
void ReadRecord(sqlite3_stmt* statement, Record& record, std::index_sequence<I...>) {
  (ReadValue(statement, static_cast<int>(I), record.template At<I>()), ...);
}

}  // namespace Details

// Reads the current row of the statement; throws OrbExtendedStdException
// over std::runtime_error ("SQLite Error: mismatch between read_row and sql
// columns") when the statement has another number of columns.
template <class Row>
Row ReadRow(sqlite3_stmt* statement) {
  if (Details::ColumnCount(statement) != static_cast<int>(Row::size)) Details::ThrowColumnMismatch();
  Row row;
  Details::ReadRecord(statement, row, std::make_index_sequence<Row::size>());
  return row;
}

template <class Statement>
class RowCursor;

template <FixedString Sql>
class PreparedStatement : public StatementHandle {
  using TagInfo = Details::Tags<Sql>;

 public:
  using Params = typename TagInfo::Params;
  using Row = typename TagInfo::Row;
  static constexpr std::string_view text = Sql.view();

  explicit PreparedStatement(SQLite3Manager& db) : StatementHandle(db, Sql.view(), Params::size) {}
  PreparedStatement(SQLite3Manager& db, std::string_view tag, const SqlFragment& replacement)
      : StatementHandle(db, Sql.view(), tag, replacement, Params::size) {}

  // One run: reset, clear, bind, one step. The SQLite result code
  // (SQLITE_DONE, 101, for a completed statement).
  template <class... Values>
  int Execute(Values&&... values) {
    return ExecuteRecord(Details::MakeRecord<Params>(std::forward<Values>(values)...));
  }
  int ExecuteRecord(const Params& params) {
    if (const int code = BeginExecute(); code != 0) return code;
    if (!Bind(params)) return 1;
    return Step();
  }

  // The first row, or none.
  template <class... Values>
  std::optional<Row> QueryOne(Values&&... values) {
    if (StartQuery(Details::MakeRecord<Params>(std::forward<Values>(values)...)) != 100) return std::nullopt;
    return ReadRow<Row>(Handle());
  }

 private:
  template <class Statement>
  friend class RowCursor;

  bool Bind(const Params& params) {
    return Details::BindRecord(Handle(), params, &StatementHandle::ReportBindFailure,
                               std::make_index_sequence<Params::size>());
  }
  int StartQuery(const Params& params) {
    BeginQuery();
    Bind(params);
    return StepQuery();
  }
  int NextRow() { return StepQuery(); }
};

// The rows of a query, one at a time. The cursor owns its statement; the
// first step runs when it is made. Read Current() while Code() is 100
// (SQLITE_ROW), then Next().
template <class Statement>
class RowCursor {
 public:
  using Row = typename Statement::Row;

  template <class... Values>
  explicit RowCursor(Statement statement, Values&&... values) : m_statement(std::move(statement)) {
    m_code = m_statement.StartQuery(Details::MakeRecord<typename Statement::Params>(std::forward<Values>(values)...));
    Load();
  }

  int Code() const { return m_code; }
  bool HasRow() const { return m_code == 100; }
  Row& Current() { return m_row; }
  void Next() {
    m_code = m_statement.NextRow();
    Load();
  }

 private:
  void Load() { m_row = m_code == 100 ? ReadRow<Row>(m_statement.Handle()) : Row(); }

  Statement m_statement;
  int m_code = 0;
  Row m_row;
};

}  // namespace OrbDatabase::SQLite3
