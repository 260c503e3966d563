// Temporary database files for tests of the database code: a fresh folder
// with Windows-form paths for the code under test and native paths, and a
// raw sqlite3 connection for fixtures and checks.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrbFileSystem/WinPath.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

class TempFolder {
 public:
  TempFolder() : m_dir("kd-db"), m_native(m_dir.Path()) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Native(const std::string& relative = "") const {
    return relative.empty() ? m_native : m_native + "/" + relative;
  }
  OrbFileSystem::WinPath Win(const std::string& relative = "") const {
    return OrbFileSystem::WinPath(Platform::FromNativePath(Native(relative)));
  }

 private:
  testsupport::TempDir m_dir;
  std::string m_native;
};

// A raw connection for fixtures and checks.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& native) {
    EXPECT_EQ(sqlite3_open_v2(native.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  }
  ~RawDatabase() { sqlite3_close(m_db); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  // Every row of a query, its columns joined by "|" (NULL as "<null>").
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i) row += '|';
        const unsigned char* text = sqlite3_column_text(statement, i);
        row += text ? reinterpret_cast<const char*>(text) : "<null>";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }
  std::string Scalar(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows[0];
  }

 private:
  sqlite3* m_db = nullptr;
};
