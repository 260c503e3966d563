// The attributes of one server item: asked of the server, or taken from a
// record that a listing already holds.
#pragma once

#include <memory>

#include "NuExplorer/Sync/FileAttributeInterface.h"

class CServerManager;

class ServerFileAttribute final : public FileAttributeInterface {
 public:
  // Asks the server (PROPFIND, depth 0). A failed call leaves the object
  // invalid with (Server, the thread's last server error and description).
  ServerFileAttribute(const OrbFileSystem::WinPath& path, const std::shared_ptr<CServerManager>& server);
  ServerFileAttribute(OrbFileSystem::WinPath path, bool isDirectory, std::uint64_t size,
                      OrbCommon::FileTime creationTime, OrbCommon::FileTime lastWriteTime, bool encrypted,
                      bool copyrighted, bool virus);

  // The listed record's id and download address (empty when not known).
  void SetListedItem(std::u16string fileId, std::u16string downloadUrl) {
    m_fileId = std::move(fileId);
    m_downloadUrl = std::move(downloadUrl);
  }
  const std::u16string& GetFileId() const { return m_fileId; }
  const std::u16string& GetDownloadUrl() const { return m_downloadUrl; }

  bool IsValid() const override { return m_valid; }
  bool Exists() const override { return m_exists; }
  OrbFileSystem::WinPath GetPath() const override { return m_path; }
  bool IsDirectory() const override { return m_isDirectory; }
  std::uint64_t GetFileSize() const override { return m_size; }
  OrbCommon::FileTime GetCreationTime() const override { return m_creationTime; }
  OrbCommon::FileTime GetLastWriteTime() const override { return m_lastWriteTime; }
  bool IsEncrypted() const override { return m_encrypted; }
  bool IsCopyrighted() const override { return m_copyrighted; }
  bool IsVirus() const override { return m_virus; }

 private:
  bool m_valid = true;
  bool m_exists = true;
  OrbFileSystem::WinPath m_path;
  bool m_isDirectory = false;
  std::uint64_t m_size = 0;
  OrbCommon::FileTime m_creationTime{};
  OrbCommon::FileTime m_lastWriteTime{};
  bool m_encrypted = false;
  bool m_copyrighted = false;
  bool m_virus = false;
  std::u16string m_fileId;
  std::u16string m_downloadUrl;
};

class CResourceObject;
// The record's client path, embedded NULs kept.
std::u16string RecordPathText(const CResourceObject& record);
// The attribute of a listed record (its client path and flags).
std::unique_ptr<FileAttributeInterface> MakeServerFileAttribute(const CResourceObject& record);
