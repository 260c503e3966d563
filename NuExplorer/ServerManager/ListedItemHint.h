// What a listing just told of one server item (its id and download
// address), handed by the code that acts on that item to the server
// manager's next request about the path on the same thread, so that the
// request does not ask the server for them again. The hint names the item
// that was listed: when it has gone meanwhile, the request fails as it
// would for any item that has gone.
#pragma once

#include "Platform/MFC/CString.h"

class ListedItemHint {
 public:
  // In force on this thread until destroyed; an empty id gives no hint.
  ListedItemHint(CString path, CString id, CString downloadUrl);
  ~ListedItemHint();
  ListedItemHint(const ListedItemHint&) = delete;
  ListedItemHint& operator=(const ListedItemHint&) = delete;

  // The hint of this thread for the path (compared without case), or none.
  static const ListedItemHint* Find(const CString& path);

  const CString& Id() const { return m_id; }
  const CString& DownloadUrl() const { return m_downloadUrl; }

 private:
  CString m_path;
  CString m_id;
  CString m_downloadUrl;
  const ListedItemHint* m_previous;
};
