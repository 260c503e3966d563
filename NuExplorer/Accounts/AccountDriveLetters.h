// The drive letters of the accounts' disks: candidates W, X, Y, Z, then D to
// V (A, B and C never), those of the system's drives taken.
#pragma once

#include "Platform/MFC/CString.h"

namespace AccountDriveLetters {

inline constexpr char16_t kCandidates[] = u"WXYZDEFGHIJKLMNOPQRSTUV";

// The free letters as single letters in candidate order; the letter of
// `keep` ("W:") counts as free even while it is in use.
CString ListFreeDriveLetters(const CString& keep);
// `preferred` when its letter is free, else the first free letter with its
// colon; empty when no letter is free.
CString GetFreeDriveLetter(const CString& keep, const CString& preferred);

}  // namespace AccountDriveLetters
