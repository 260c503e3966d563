/*
 * Turns a class id into a new in-process object and asks that object for the wanted interface. The
 * outer object and the context are ignored.
 */
#include "Platform/Controls/ItemDialog.h"
#include "Platform/Net/NetworkListManager.h"
#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Shell/ThumbnailCache.h"
#include "Platform/Xml/XmlDom.h"

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown*, DWORD, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IUnknown* made = nullptr;
  if (clsid == CLSID_FileOperation) made = new IFileOperation;
  else if (clsid == CLSID_FileOpenDialog) made = Platform::NewFileOpenDialog();
  else if (clsid == CLSID_NetworkListManager) made = Platform::NewNetworkListManager();
  else if (clsid == CLSID_LocalThumbnailCache) made = Platform::NewThumbnailCache();
  else if (clsid == CLSID_DOMDocument) made = Platform::NewDOMDocument();
  else return REGDB_E_CLASSNOTREG;
  // The interface asked for holds the one reference the caller gets.
  const HRESULT hr = made->QueryInterface(iid, object);
  // Drops the reference the object was made with. After a successful QueryInterface the caller's
  // reference remains; after a failed one none does, so the object goes away here.
  made->Release();
  return hr;
}
