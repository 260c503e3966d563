// A consumer-storage folder's listing as the thumbnail provider's item list.
#pragma once

#include "Platform/MFC/CString.h"

class CServerManager;
class ThumbnailProviderItemInfoList;

// Lists the folder (a path as the provider sends it, drive letter and colon
// first) through the manager's depth-1 listing and appends one item per
// record, the listing's leading record first. False, nothing appended, when
// the listing fails.
bool ListThumbnailItems(CServerManager& manager, CString folderPath, ThumbnailProviderItemInfoList& list);
