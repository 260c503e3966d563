// A fresh temporary folder per test, in Windows form for the program and in
// native form for raw sqlite3 fixtures.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "OrbFileSystem/WinPath.h"
#include "Platform/Win32/PathMap.h"

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/kd-db-XXXXXX";
    if (::mkdtemp(pattern)) m_native = pattern;
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_native, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Native(const std::string& relative) const { return m_native + "/" + relative; }
  OrbFileSystem::WinPath Win(const std::string& relative) const {
    return OrbFileSystem::WinPath(Platform::FromNativePath(Native(relative)));
  }

 private:
  std::string m_native;
};

// A raw connection for fixtures and checks, beside the layer under test.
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
  // The first column of the first row as text ("<null>" for NULL, "<none>"
  // without a row).
  std::string Scalar(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string out = "<none>";
    if (statement && sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      out = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(statement);
    return out;
  }
  sqlite3* Get() const { return m_db; }

 private:
  sqlite3* m_db = nullptr;
};
