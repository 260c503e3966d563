// COM apartments of threads: the initialisation count and model that
// CoInitializeEx and CoUninitialize keep per thread. The calls let code that
// brackets its shell calls with them run unchanged; the layer's few objects
// are made in process by CoCreateInstance.
#pragma once

#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
// No effect here: there is no OLE 1 to disable.
#define COINIT_DISABLE_OLE1DDE 0x4u
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106L))

// S_OK for the thread's first initialisation, S_FALSE for a further one of
// the same model (each needs its CoUninitialize), RPC_E_CHANGED_MODE for
// another model (nothing to undo).
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// The apartment-threaded model.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_ALL 0x17u
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154L))

// The layer's objects: CLSID_FileOperation (IFileOperation),
// CLSID_FileOpenDialog (IFileOpenDialog, IFileDialog),
// CLSID_NetworkListManager (INetworkListManager),
// CLSID_LocalThumbnailCache (IThumbnailCache) and CLSID_DOMDocument
// (IXMLDOMDocument, Platform/Xml/XmlDom.h); REGDB_E_CLASSNOTREG
// for other classes, E_NOINTERFACE for an interface the object lacks.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
