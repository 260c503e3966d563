// The exports' strategy: Initialize names the item, GetThumbnail makes its
// picture from the cache or now. The item is kept per calling thread, so
// that host threads asking for different items at once each get their own.
#pragma once

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/MFC/CString.h"

enum WTS_ALPHATYPE { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

class ThumbnailProviderStrategy {
 public:
  virtual ~ThumbnailProviderStrategy() = default;
  virtual HRESULT Initialize(LPCWSTR path, DWORD mode) = 0;
  virtual HRESULT GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) = 0;
};

class CacheThumbnailProviderStrategy : public ThumbnailProviderStrategy {
 public:
  // S_OK when the item lies on a listed drive, else E_NOTIMPL; the first
  // call of the process fetches the drive list.
  HRESULT Initialize(LPCWSTR path, DWORD mode) override;
  // S_OK with a bitmap the caller owns, or S_FALSE.
  HRESULT GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;
};

CacheThumbnailProviderStrategy& TheThumbnailStrategy();
