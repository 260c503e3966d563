// The attributes of one stored sync_table row.
#pragma once

#include "NuExplorer/Sync/FileAttributeInterface.h"

// Answers the attribute queries from values copied out of a row at construction, without looking
// at the disk. Nothing changes them afterwards, so an object describes the row as it was when
// read, even if the file has since changed.
class DatabaseFileAttribute final : public FileAttributeInterface {
 public:
  DatabaseFileAttribute(OrbFileSystem::WinPath path, bool isDirectory, std::uint64_t size,
                        OrbCommon::FileTime creationTime, OrbCommon::FileTime lastWriteTime)
      : m_path(std::move(path)),
        m_isDirectory(isDirectory),
        m_size(size),
        m_creationTime(creationTime),
        m_lastWriteTime(lastWriteTime) {}

  // A stored row counts as valid and existing even when the file itself is gone.
  bool IsValid() const override { return true; }
  bool Exists() const override { return true; }
  OrbFileSystem::WinPath GetPath() const override { return m_path; }
  bool IsDirectory() const override { return m_isDirectory; }
  std::uint64_t GetFileSize() const override { return m_size; }
  OrbCommon::FileTime GetCreationTime() const override { return m_creationTime; }
  OrbCommon::FileTime GetLastWriteTime() const override { return m_lastWriteTime; }
  // The constructor takes no such flags, so these three answers are constant.
  bool IsEncrypted() const override { return false; }
  bool IsCopyrighted() const override { return false; }
  bool IsVirus() const override { return false; }

 private:
  OrbFileSystem::WinPath m_path;
  bool m_isDirectory;
  std::uint64_t m_size;
  OrbCommon::FileTime m_creationTime;
  OrbCommon::FileTime m_lastWriteTime;
};
