// The attributes of one local path, taken when the object is made.
#pragma once

#include "NuExplorer/Sync/FileAttributeInterface.h"
#include "OrbFileSystem/OrbFileSystem.h"

class LocalFileAttribute final : public FileAttributeInterface {
 public:
  // Never fails: a query that gives no answer leaves the object invalid
  // with (System, the Win32 error).
  explicit LocalFileAttribute(const OrbFileSystem::WinPath& path);
  // An existing entry as a folder listing found it.
  LocalFileAttribute(OrbFileSystem::WinPath path, const WIN32_FIND_DATAW& found);

  bool IsValid() const override { return m_valid; }
  bool Exists() const override { return m_exists; }
  OrbFileSystem::WinPath GetPath() const override { return m_path; }
  bool IsDirectory() const override;
  std::uint64_t GetFileSize() const override;
  OrbCommon::FileTime GetCreationTime() const override;
  OrbCommon::FileTime GetLastWriteTime() const override;
  // FILE_ATTRIBUTE_ENCRYPTED, which the local platform never reports; the
  // hidden bit marks every dot-name and says nothing about encryption.
  bool IsEncrypted() const override;
  bool IsCopyrighted() const override { return false; }
  bool IsVirus() const override { return false; }

 private:
  OrbFileSystem::WinPath m_path;
  bool m_valid = false;
  bool m_exists = false;
  WIN32_FILE_ATTRIBUTE_DATA m_data{};
};
