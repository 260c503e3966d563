/*
 * Turns a server folder listing into thumbnail items: the drive prefix is cut off, PROPFIND fills
 * the records, and each record becomes one item at the end of the caller's list.
 */
#include "NuExplorer/ExplorerManager/ThumbnailItemList.h"

#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"

bool ListThumbnailItems(CServerManager& manager, CString folderPath, ThumbnailProviderItemInfoList& list) {
  // "W:\a" becomes "\a"; a path of fewer than two characters becomes empty.
  const CString folder = folderPath.GetLength() < 2 ? CString() : folderPath.Mid(2);
  CResourceObjectList records;
  if (!manager.PROPFIND(folder, records, 1, nullptr)) return false;
  // Counts the items already there, because the list is extended and not replaced.
  list.m_Items.reserve(list.m_Items.size() + static_cast<std::size_t>(records.GetCount()));
  for (std::int32_t i = 0; i < records.GetCount(); ++i) {
    const CResourceObject& record = *records.GetAt(i);
    ThumbnailProviderItemInfo item;
    item.m_llResourceNo = record.numericId;
    item.m_llLastUpdateTime = record.modifiedTime;
    item.m_strResourceKey = record.id;
    item.m_strFullPath = OrbCommon::CombinePath(folder, OrbCommon::GetPathPart(record.path, 8), u"\\");
    item.m_bFolder = record.isFolder != 0 ? 1 : 0;
    item.m_bHasThumbnail = record.hasThumbnail != 0 ? 1 : 0;
    item.m_strPhotoToken = record.thumbnailToken;
    list.m_Items.push_back(std::move(item));
  }
  return true;
}
