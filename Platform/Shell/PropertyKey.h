// Shell property keys and the sort columns of a folder view.
#pragma once

#include "Platform/Win32/Types.h"

// A property is named by both parts together: pid is a number that has meaning only within its
// fmtid.
struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};

// One sort criterion, pairing the property to sort by with its direction; a direction of 0 counts
// as descending.
struct SORTCOLUMN {
  PROPERTYKEY propkey;
  int direction;  // above 0 ascending, else descending
};

inline bool IsEqualPropertyKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  // Compares the cheap numeric fields first, then the eight bytes of Data4 below; both the pid and
  // the whole GUID must match.
  if (a.pid != b.pid || a.fmtid.Data1 != b.fmtid.Data1 || a.fmtid.Data2 != b.fmtid.Data2 ||
      a.fmtid.Data3 != b.fmtid.Data3)
    return false;
  for (int i = 0; i < 8; ++i)
    if (a.fmtid.Data4[i] != b.fmtid.Data4[i]) return false;
  return true;
}

// FMTID_Storage and FMTID_SummaryInformation.
inline constexpr GUID kFmtidStorage = {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
inline constexpr GUID kFmtidSummaryInformation = {0xF29F85E0, 0x4FF9, 0x1068,
                                                 {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};

inline constexpr PROPERTYKEY PKEY_ItemNameDisplay = {kFmtidStorage, 10};
inline constexpr PROPERTYKEY PKEY_DateModified = {kFmtidStorage, 14};
// Shares pid 4 with PKEY_Author and differs from it only in the fmtid, so comparing pids alone
// would confuse the two.
inline constexpr PROPERTYKEY PKEY_ItemTypeText = {kFmtidStorage, 4};
inline constexpr PROPERTYKEY PKEY_Size = {kFmtidStorage, 12};
inline constexpr PROPERTYKEY PKEY_DateCreated = {kFmtidStorage, 15};
inline constexpr PROPERTYKEY PKEY_Title = {kFmtidSummaryInformation, 2};
inline constexpr PROPERTYKEY PKEY_Author = {kFmtidSummaryInformation, 4};
inline constexpr PROPERTYKEY PKEY_Keywords = {kFmtidSummaryInformation, 5};
