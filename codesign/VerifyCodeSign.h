// Whether a file is signed by trusted publishers: every signature of the
// file must verify and be made by one of the accepted signer names.
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

namespace codesign {

constexpr DWORD kSignatureNotTrusted = 16100;   // did not verify: untrusted, distrusted, expired, changed
constexpr DWORD kNoSignature = 16101;           // unsigned, or a kind of file that cannot carry one
constexpr DWORD kSignatureUnreadable = 16102;   // damaged signature, or the file cannot be read
constexpr DWORD kSignerNotAccepted = 16103;     // verified, but its signer's name is not in the list

}  // namespace codesign

// 0 when every signature of the file verifies and each signer's name is one
// of `acceptedNames` (whole text, letter case counts); else one of the codes
// above. Keeps no state; any thread.
DWORD VerifyCodeSign(const std::u16string& path, const std::vector<std::u16string>& acceptedNames);
// The same for a file opened before: its content is read from `openedFile`
// (for a running program: the very file it runs), its signature is the one
// beside `path`.
DWORD VerifyCodeSign(const std::u16string& path, HANDLE openedFile, const std::vector<std::u16string>& acceptedNames);
