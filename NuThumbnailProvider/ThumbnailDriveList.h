// The company drives the thumbnail provider serves, each with the cookie
// its thumbnails are fetched with: replaced as a whole by the main
// program's answer or push, read by the item checks.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "Platform/MFC/CString.h"

class ThumbnailDriveList {
 public:
  void Replace(const ThumbnailProviderDriveInfo& info);
  // The cookie of the first drive whose path begins the item's path (code
  // unit by code unit, case-sensitive), or none.
  std::optional<CStringA> CookieOf(const CString& path) const;
  size_t Count() const;

 private:
  mutable std::mutex m_lock;
  std::vector<std::pair<CString, CStringA>> m_drives;
};

// A packet of type 5 (drive information) whose status is not -1 replaces
// the list: true. Another type, status -1 or bytes that cannot be read
// leave it as it was: false. Never throws.
bool ApplyDriveInfoPacket(ThumbnailDriveList& list, std::span<const BYTE> packet);

ThumbnailDriveList& TheThumbnailDriveList();
