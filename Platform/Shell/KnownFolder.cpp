/*
 * Resolves known folder ids by translating each to a CSIDL and letting SHGetFolderPathW find the
 * path. SHGetKnownFolderPath then copies the result into memory the caller owns. The lookup table
 * in CsidlFor and the list in GetKnownFolderIds hold the same ids, so each listed id has a
 * translation; a new folder has to be added to both.
 */
#include "Platform/Shell/KnownFolder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Shell/ShellFolders.h"

const GUID FOLDERID_Profile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
const GUID FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
const GUID FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const GUID FOLDERID_Downloads = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const GUID FOLDERID_Music = {0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
const GUID FOLDERID_Pictures = {0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
const GUID FOLDERID_Videos = {0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
const GUID FOLDERID_Templates = {0xA63293E8, 0x664E, 0x48DB, {0xA0, 0x79, 0xDF, 0x75, 0x9E, 0x05, 0x09, 0xF7}};
const GUID FOLDERID_Public = {0xDFDF76A2, 0xC82A, 0x4D63, {0x90, 0x6A, 0x56, 0x44, 0xAC, 0x45, 0x73, 0x85}};
const GUID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const GUID FOLDERID_RoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const GUID FOLDERID_ProgramFiles = {0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
const GUID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
const GUID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
// Defined so callers can name it, but absent from the table in CsidlFor, so asking for its path
// gives E_INVALIDARG.
const GUID FOLDERID_ComputerFolder = {0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};

namespace {

// Compares id with each table entry by value, so a caller's own copy of a GUID matches too. The
// answer is -1 for an unknown id, which is why the caller tests for a negative number and not for
// 0.
int CsidlFor(const GUID& id) {
  struct Entry {
    const GUID* id;
    int csidl;
  };
  // Holds pointers to the constants above, so the GUID values are written down only once.
  static const Entry kEntries[] = {
      {&FOLDERID_Profile, CSIDL_PROFILE},           {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
      {&FOLDERID_Documents, CSIDL_PERSONAL},        {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
      {&FOLDERID_RoamingAppData, CSIDL_APPDATA},    {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
      {&FOLDERID_Windows, CSIDL_WINDOWS},           {&FOLDERID_System, CSIDL_SYSTEM},
      {&FOLDERID_Downloads, CSIDL_XDG_DOWNLOAD},    {&FOLDERID_Music, CSIDL_MYMUSIC},
      {&FOLDERID_Pictures, CSIDL_MYPICTURES},       {&FOLDERID_Videos, CSIDL_MYVIDEO},
      {&FOLDERID_Templates, CSIDL_TEMPLATES},       {&FOLDERID_Public, CSIDL_XDG_PUBLICSHARE},
  };
  for (const Entry& e : kEntries)
    if (*e.id == id) return e.csidl;
  return -1;
}

}  // namespace

HRESULT GetKnownFolderIds(std::vector<GUID>& ids) {
  // Assignment replaces whatever the caller's vector held before.
  ids = {FOLDERID_Profile,  FOLDERID_Desktop,      FOLDERID_Documents,    FOLDERID_Downloads,
         FOLDERID_Music,    FOLDERID_Pictures,     FOLDERID_Videos,       FOLDERID_Public,
         FOLDERID_Templates, FOLDERID_LocalAppData, FOLDERID_RoamingAppData, FOLDERID_ProgramFiles,
         FOLDERID_Windows,  FOLDERID_System};
  return S_OK;
}

// malloc may return null for size 0, which callers would take for lack of memory, so at least one
// byte is requested.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

// The flags are ignored. The output is nulled before the first check that can fail after it, so on
// failure the caller can still pass it to CoTaskMemFree, which accepts null.
HRESULT SHGetKnownFolderPath(const GUID& id, DWORD, HANDLE token, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  const int csidl = CsidlFor(id);
  if (csidl < 0) return E_INVALIDARG;
  WCHAR folder[MAX_PATH];
  HRESULT result = SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, folder);
  if (FAILED(result)) return result;
  // Counts the terminator too: a folder of 4 characters needs 5 * sizeof(WCHAR) bytes.
  const std::size_t bytes = (std::char_traits<WCHAR>::length(folder) + 1) * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
  if (!buffer) return E_OUTOFMEMORY;
  std::memcpy(buffer, folder, bytes);
  *path = buffer;
  return S_OK;
}
