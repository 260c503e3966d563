// The class library's image list.
#pragma once

#include "Platform/Controls/ImageList.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/Object.h"

// Owns one image list handle: Create replaces it, the destructor destroys it, and the other calls
// work on the list held. Copying is disabled so that the handle is not destroyed twice.
class CImageList : public CObject {
 public:
  CImageList() = default;
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;
  ~CImageList() override { DeleteImageList(); }

  HIMAGELIST m_hImageList = nullptr;
  operator HIMAGELIST() const { return m_hImageList; }
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }

  BOOL Create(int cx, int cy, UINT flags, int initial, int grow) {
    // The old list goes first, so a failed creation leaves the object without a list.
    DeleteImageList();
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList != nullptr;
  }
  BOOL DeleteImageList() {
    if (!m_hImageList) return FALSE;
    const BOOL done = ImageList_Destroy(m_hImageList);
    // Cleared even if the destruction failed, so the destructor does not try the same handle
    // again.
    m_hImageList = nullptr;
    return done;
  }
  // Returns the new image's index, or -1 on failure.
  int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
  int Replace(int index, HICON icon) { return ImageList_ReplaceIcon(m_hImageList, index, icon); }
  // Later images move down by one; an index of -1 removes them all.
  BOOL Remove(int index) { return ImageList_Remove(m_hImageList, index); }
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  BOOL Draw(CDC* dc, int index, POINT at, UINT style) {
    return dc ? ImageList_Draw(m_hImageList, index, dc->m_hDC, at.x, at.y, style) : FALSE;
  }
};
