/*
 * Takes a snapshot of one path's attributes, by a query or from a folder listing's entry, and
 * answers its getters from that stored data without asking the disk again.
 */
#include "NuExplorer/Sync/LocalFileAttribute.h"

#include "Platform/Win32/FileTime.h"

namespace {
constexpr DWORD kFileAttributeEncrypted = 0x4000;
}

LocalFileAttribute::LocalFileAttribute(const OrbFileSystem::WinPath& path) : m_path(path) {
  OrbFileSystem::OrbFileSystem entry(path);
  m_valid = entry.valid;
  m_exists = entry.exists;
  m_data = entry.attributes;
  if (!m_valid) {
    m_errorType = SyncFailType::System;
    // Read before any other Win32 call, which could replace the thread's last error.
    m_errorCode = GetLastError();
  }
}

LocalFileAttribute::LocalFileAttribute(OrbFileSystem::WinPath path, const WIN32_FIND_DATAW& found)
    : m_path(std::move(path)), m_valid(true), m_exists(true) {
  // The two structs are different types, so the shared fields are copied singly.
  m_data.dwFileAttributes = found.dwFileAttributes;
  m_data.ftCreationTime = found.ftCreationTime;
  m_data.ftLastAccessTime = found.ftLastAccessTime;
  m_data.ftLastWriteTime = found.ftLastWriteTime;
  m_data.nFileSizeHigh = found.nFileSizeHigh;
  m_data.nFileSizeLow = found.nFileSizeLow;
}

bool LocalFileAttribute::IsDirectory() const {
  return (m_data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::uint64_t LocalFileAttribute::GetFileSize() const {
  // Widened first, because shifting a 32-bit value by 32 is undefined: high 1 and low 5 give
  // 4294967301.
  return (static_cast<std::uint64_t>(m_data.nFileSizeHigh) << 32) | m_data.nFileSizeLow;
}

OrbCommon::FileTime LocalFileAttribute::GetCreationTime() const {
  return OrbCommon::FileTimeFromTicks(
      static_cast<std::int64_t>(Platform::FileTimeToUInt64(m_data.ftCreationTime)));
}

OrbCommon::FileTime LocalFileAttribute::GetLastWriteTime() const {
  return OrbCommon::FileTimeFromTicks(
      static_cast<std::int64_t>(Platform::FileTimeToUInt64(m_data.ftLastWriteTime)));
}

bool LocalFileAttribute::IsEncrypted() const {
  return (m_data.dwFileAttributes & kFileAttributeEncrypted) != 0;
}
