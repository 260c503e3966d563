/*
 * Implements the release of storage media and a data object that serves a list of paths as
 * CF_HDROP. GetData lets QueryGetData judge the format, then builds a new global block on each
 * call. The caller owns that block and gives it back through ReleaseStgMedium.
 */
#include "Platform/Shell/DataObject.h"

#include <cstring>

#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window/Clipboard.h"

const IID IID_IDataObject = {0x0000010e, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  // A medium with an owner leaves its storage to that owner; freeing the block here as well would
  // free it twice.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  }
  // Emptying the medium makes a second release of it do nothing.
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}

namespace {

class FileListDataObject : public IDataObject {
 public:
  explicit FileListDataObject(std::vector<std::u16string> paths) : m_paths(std::move(paths)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IDataObject)) return E_NOINTERFACE;
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }

  HRESULT QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    if (format->cfFormat != CF_HDROP || format->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
    // tymed is a set of bits: a caller may offer several kinds of storage, and global memory need
    // only be among them.
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    return S_OK;
  }

  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!medium) return E_INVALIDARG;
    const HRESULT asked = QueryGetData(format);
    if (FAILED(asked)) return asked;
    // DROPFILES, then each name ended by a NUL, and the list by another.
    std::u16string names;
    for (const std::u16string& path : m_paths) {
      names += path;
      names.push_back(u'\0');
    }
    // The paths "a" and "b" give a, NUL, b, NUL, NUL: 5 units, 10 bytes after the header. An empty
    // list is a single NUL.
    names.push_back(u'\0');
    const SIZE_T bytes = sizeof(DROPFILES) + names.size() * sizeof(char16_t);
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    if (!block) return E_OUTOFMEMORY;
    auto* data = static_cast<unsigned char*>(GlobalLock(block));
    DROPFILES header{};
    // The offset from the start of the block to the names, which follow the header directly.
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(data, &header, sizeof header);
    std::memcpy(data + sizeof header, names.data(), names.size() * sizeof(char16_t));
    GlobalUnlock(block);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    // No owner, so ReleaseStgMedium frees the block itself.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }

 private:
  std::vector<std::u16string> m_paths;
};

}  // namespace

namespace Platform {

IDataObject* CreateFileListDataObject(const std::vector<std::u16string>& paths) {
  return new FileListDataObject(paths);
}

}  // namespace Platform
