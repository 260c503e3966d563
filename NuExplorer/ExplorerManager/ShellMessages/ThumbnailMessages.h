// The thumbnail provider's packets: a header (packet type, result) and the
// record its type names. Counts are 64-bit raw values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/Object.h"

class CArchive;

enum class PacketType : INT32 {
  DriveInfoReq = 1,
  ItemInfoReq = 2,
  ItemInfoListReq = 3,
  AroundItemListReq = 4,
  DriveInfoNotify = 5,
  ItemInfoReply = 6,
  ItemInfoListReply = 7,
  AroundItemListReply = 8,
};

// Result 0 when served, -1 when the item or its drive could not be resolved.
class ThumbnailProviderHeader : public CObject {
  DECLARE_SERIAL(ThumbnailProviderHeader)

 public:
  ThumbnailProviderHeader() = default;
  ThumbnailProviderHeader(PacketType type, INT32 result) : m_nType(static_cast<INT32>(type)), m_nResult(result) {}
  void Serialize(CArchive& ar) override;

  INT32 m_nType = 0;
  INT32 m_nResult = 0;
};

// Count64 n, n pairs of (drive root, session cookie as 8-bit text).
class ThumbnailProviderDriveInfo : public CObject {
  DECLARE_SERIAL(ThumbnailProviderDriveInfo)

 public:
  void Serialize(CArchive& ar) override;

  std::vector<std::pair<CString, CStringA>> m_Drives;
};

// One consumer-storage item: resource number, last update (seconds), key,
// full path, folder flag, has-thumbnail flag, thumbnail access token.
class ThumbnailProviderItemInfo : public CObject {
  DECLARE_SERIAL(ThumbnailProviderItemInfo)

 public:
  ThumbnailProviderItemInfo() = default;
  ThumbnailProviderItemInfo(const ThumbnailProviderItemInfo&) = default;
  ThumbnailProviderItemInfo& operator=(const ThumbnailProviderItemInfo&) = default;
  void Serialize(CArchive& ar) override;

  INT64 m_llResourceNo = 0;
  INT64 m_llLastUpdateTime = 0;
  CString m_strResourceKey;
  CString m_strFullPath;
  BYTE m_bFolder = 0;
  BYTE m_bHasThumbnail = 1;
  CString m_strPhotoToken;
};

// One company-drive item: the path as requested, the item's server URL and
// whether it has a thumbnail.
class KelmoDriveThumbnailProviderItemInfo : public CObject {
  DECLARE_SERIAL(KelmoDriveThumbnailProviderItemInfo)

 public:
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  CString m_strUrl;
  BYTE m_bHasThumbnail = 1;
};

class ThumbnailProviderItemInfoReq : public CObject {
  DECLARE_SERIAL(ThumbnailProviderItemInfoReq)

 public:
  void Serialize(CArchive& ar) override;

  CString m_strPath;
};

// Count64 n, then n items in the item record's field order.
class ThumbnailProviderItemInfoList : public CObject {
  DECLARE_SERIAL(ThumbnailProviderItemInfoList)

 public:
  void Serialize(CArchive& ar) override;

  std::vector<ThumbnailProviderItemInfo> m_Items;
};

// Count64 n, then n paths.
class ThumbnailProviderAroundItemList : public CObject {
  DECLARE_SERIAL(ThumbnailProviderAroundItemList)

 public:
  void Serialize(CArchive& ar) override;

  std::vector<std::u16string> m_Paths;
};

// The item's path and how many neighbours are wanted. (The class name is
// registered with this spelling at both ends.)
class ThumbnailProviderArountItemListReq : public CObject {
  DECLARE_SERIAL(ThumbnailProviderArountItemListReq)

 public:
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  INT32 m_nCount = 0;
};
