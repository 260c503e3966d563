/*
 * Picks drive letters for the accounts' disks by testing each candidate against the system's drive
 * roots joined into one text; the chooser takes its answer from the resulting free list.
 */
#include "NuExplorer/Accounts/AccountDriveLetters.h"

#include "Platform/Win32/Volume.h"

namespace AccountDriveLetters {

CString ListFreeDriveLetters(const CString& keep) {
  WCHAR buffer[261] = {};
  const DWORD length = GetLogicalDriveStringsW(260, buffer);
  // One text of the roots: "C:\.D:\."
  std::u16string drives(buffer, length <= 260 ? length : 0);
  // Roots are four characters apart, so the zeros at 3, 7, 11 and so on become dots.
  for (std::size_t i = 3; i < drives.size(); i += 4) drives[i] = u'.';
  CString free;
  for (const char16_t* c = kCandidates; *c; ++c) {
    const std::u16string text{*c, u':'};
    if (text == keep.Str() || drives.find(text) == std::u16string::npos) free += *c;
  }
  return free;
}

CString GetFreeDriveLetter(const CString& keep, const CString& preferred) {
  const CString free = ListFreeDriveLetters(keep);
  if (free.IsEmpty()) return CString();
  if (!preferred.IsEmpty() && free.Find(preferred[0]) >= 0) return preferred;
  CString letter(free[0]);
  letter += u':';
  return letter;
}

}  // namespace AccountDriveLetters
