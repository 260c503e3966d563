/*
 * Moves the thumbnail provider's records through an archive, each Serialize handling both
 * directions with the same field order. The list records write a 64-bit count and then their
 * elements. On loading they empty the vector first, so a reused record does not keep old elements,
 * and take the count through ReadCount64 before creating any element.
 */
#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"

#include "Platform/MFC/Archive.h"

// As in MFC, the class name and schema number 1 identify an object streamed through the archive,
// so a renamed class or changed schema no longer matches a peer that has the old one.
IMPLEMENT_SERIAL(ThumbnailProviderHeader, CObject, 1)
IMPLEMENT_SERIAL(ThumbnailProviderDriveInfo, CObject, 1)
IMPLEMENT_SERIAL(ThumbnailProviderItemInfo, CObject, 1)
IMPLEMENT_SERIAL(KelmoDriveThumbnailProviderItemInfo, CObject, 1)
IMPLEMENT_SERIAL(ThumbnailProviderItemInfoReq, CObject, 1)
IMPLEMENT_SERIAL(ThumbnailProviderItemInfoList, CObject, 1)
IMPLEMENT_SERIAL(ThumbnailProviderAroundItemList, CObject, 1)
IMPLEMENT_SERIAL(ThumbnailProviderArountItemListReq, CObject, 1)

namespace {

// The fewest bytes one element of each list takes in an archive, so that
// a count is checked against what is left before anything is made for it.
constexpr ULONGLONG kMinDrivePairBytes = 2;   // two empty strings
// 8 + 8 for the numbers, 3 for the strings and 2 for the flags make 21. This must follow the
// item's Serialize: a floor set too high would refuse valid lists.
constexpr ULONGLONG kMinItemInfoBytes = 21;   // two int64, three empty strings, two flags
constexpr ULONGLONG kMinPathBytes = 1;        // an empty string

// The unit is a floor, not the real size: with 63 bytes left, 3 items of at least 21 bytes are
// possible and 4 are not. A count that passes can still run out of data later, when its elements
// are read.
ULONGLONG ReadCount64(CArchive& ar, ULONGLONG unitBytes) {
  ULONGLONG count = 0;
  ar >> count;
  ar.CheckClaim(count, unitBytes);
  return count;
}

}  // namespace

void ThumbnailProviderHeader::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_nType << m_nResult;
  else
    ar >> m_nType >> m_nResult;
}

void ThumbnailProviderDriveInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<ULONGLONG>(m_Drives.size());
    for (const auto& [root, cookie] : m_Drives) ar << root << cookie;
    return;
  }
  m_Drives.clear();
  // The count is read once, in the initialiser; counting down to zero makes an empty list skip the
  // loop.
  for (ULONGLONG n = ReadCount64(ar, kMinDrivePairBytes); n > 0; --n) {
    std::pair<CString, CStringA> drive;
    ar >> drive.first >> drive.second;
    m_Drives.push_back(std::move(drive));
  }
}

void ThumbnailProviderItemInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_llResourceNo << m_llLastUpdateTime << m_strResourceKey << m_strFullPath << m_bFolder << m_bHasThumbnail
       << m_strPhotoToken;
  else
    ar >> m_llResourceNo >> m_llLastUpdateTime >> m_strResourceKey >> m_strFullPath >> m_bFolder >> m_bHasThumbnail >>
        m_strPhotoToken;
}

void KelmoDriveThumbnailProviderItemInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_strPath << m_strUrl << m_bHasThumbnail;
  else
    ar >> m_strPath >> m_strUrl >> m_bHasThumbnail;
}

void ThumbnailProviderItemInfoReq::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_strPath;
  else
    ar >> m_strPath;
}

void ThumbnailProviderItemInfoList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<ULONGLONG>(m_Items.size());
    // Calling Serialize directly puts just the fields in the stream, with no class name or schema
    // before each item, which the loading loop relies on.
    for (auto& item : m_Items) item.Serialize(ar);
    return;
  }
  m_Items.clear();
  for (ULONGLONG n = ReadCount64(ar, kMinItemInfoBytes); n > 0; --n) {
    ThumbnailProviderItemInfo item;
    item.Serialize(ar);
    m_Items.push_back(std::move(item));
  }
}

void ThumbnailProviderAroundItemList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<ULONGLONG>(m_Paths.size());
    // The conversion makes the path go out as an archived CString, the form the load below reads
    // back.
    for (const auto& path : m_Paths) ar << CString(path);
    return;
  }
  m_Paths.clear();
  for (ULONGLONG n = ReadCount64(ar, kMinPathBytes); n > 0; --n) {
    CString path;
    ar >> path;
    m_Paths.push_back(path.Str());
  }
}

void ThumbnailProviderArountItemListReq::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_strPath << m_nCount;
  else
    ar >> m_strPath >> m_nCount;
}
