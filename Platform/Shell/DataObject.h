// Data objects as the shell hands them to its extensions: the formats a
// caller asks for (FORMATETC), the storage it gets back (STGMEDIUM, global
// memory only) and a data object holding a list of files as CF_HDROP.
#pragma once

#include <string>
#include <vector>

#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

#define DVASPECT_CONTENT 1u
#define TYMED_NULL 0u
#define TYMED_HGLOBAL 1u
#define DV_E_FORMATETC (static_cast<HRESULT>(0x80040064L))
#define DV_E_TYMED (static_cast<HRESULT>(0x80040069L))

using CLIPFORMAT = WORD;

struct FORMATETC {
  CLIPFORMAT cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
};

extern const IID IID_IDataObject;

class IDataObject : public IUnknown {
 public:
  // The data in a new global block the caller frees with ReleaseStgMedium.
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
};

// Frees the medium's block (or releases its owner) and empties it.
void ReleaseStgMedium(STGMEDIUM* medium);

namespace Platform {

// A data object that answers CF_HDROP (aspect content, global memory) with
// the Windows-form paths; its reference count starts at 1.
IDataObject* CreateFileListDataObject(const std::vector<std::u16string>& paths);

}  // namespace Platform
