/*
 * Fills the thumbnail item list for a path by passing this manager to ListThumbnailItems.
 */
#include "NuExplorer/ExplorerManager/ThumbnailItemList.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"

bool CQuilletServerManager::GetThumbnailItemList(CString path, ThumbnailProviderItemInfoList& list) {
  return ListThumbnailItems(*this, std::move(path), list);
}
