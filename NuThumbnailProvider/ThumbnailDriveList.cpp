/*
 * Keeps the served drives and their cookies behind one lock, so a reader sees either the old list
 * or the new one. ApplyDriveInfoPacket fills a local object first and replaces the list only once
 * the whole packet has been read.
 */
#include "NuThumbnailProvider/ThumbnailDriveList.h"

#include "NuThumbnailProvider/ThumbnailPackets.h"

void ThumbnailDriveList::Replace(const ThumbnailProviderDriveInfo& info) {
  std::lock_guard guard(m_lock);
  m_drives = info.m_Drives;
}

std::optional<CStringA> ThumbnailDriveList::CookieOf(const CString& path) const {
  std::lock_guard guard(m_lock);
  // An item "W:\Pics\1.png" matches the drive "W:\", but "w:\Pics\1.png" does not.
  for (const auto& [drive, cookie] : m_drives)
    if (path.View().substr(0, static_cast<size_t>(drive.GetLength())) == drive.View()) return cookie;
  return std::nullopt;
}

size_t ThumbnailDriveList::Count() const {
  std::lock_guard guard(m_lock);
  return m_drives.size();
}

bool ApplyDriveInfoPacket(ThumbnailDriveList& list, std::span<const BYTE> packet) {
  ThumbnailProviderDriveInfo info;
  if (!ReadThumbnailReply(packet, PacketType::DriveInfoNotify, &info, /*anyGoodStatus=*/true)) return false;
  list.Replace(info);
  return true;
}

ThumbnailDriveList& TheThumbnailDriveList() {
  static ThumbnailDriveList list;
  return list;
}
