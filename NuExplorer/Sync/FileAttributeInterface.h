// One item as seen from the local disk, the server or the stored sync row:
// one small read-only vocabulary, so that the comparison treats the three
// alike, and the rule that decides whether two views agree.
#pragma once

#include <cstdint>
#include <string>

#include "NuExplorer/Sync/SyncResult.h"
#include "OrbCommon/FileClock.h"
#include "OrbFileSystem/WinPath.h"

class FileAttributeInterface {
 public:
  virtual ~FileAttributeInterface() = default;

  // The attributes could be fetched (a known missing item is still valid).
  virtual bool IsValid() const = 0;
  virtual bool Exists() const = 0;
  virtual OrbFileSystem::WinPath GetPath() const = 0;
  virtual bool IsDirectory() const = 0;
  virtual std::uint64_t GetFileSize() const = 0;
  virtual OrbCommon::FileTime GetCreationTime() const = 0;
  virtual OrbCommon::FileTime GetLastWriteTime() const = 0;
  virtual bool IsEncrypted() const = 0;
  virtual bool IsCopyrighted() const = 0;
  virtual bool IsVirus() const = 0;

  // The error met while fetching: (0, 0, "") when none; Server or System.
  SyncFailType GetErrorType() const { return m_errorType; }
  std::int64_t GetErrorCode() const { return m_errorCode; }
  const std::u16string& GetErrorMessage() const { return m_errorMessage; }

 protected:
  SyncFailType m_errorType = SyncFailType::Unknown;
  std::int64_t m_errorCode = 0;
  std::u16string m_errorMessage;
};

// Both valid, same existence and kind; folders always agree; files agree
// with the same size and last-write times less than 2 s apart.
bool IsSameFileAttribute(const FileAttributeInterface& a, const FileAttributeInterface& b);
