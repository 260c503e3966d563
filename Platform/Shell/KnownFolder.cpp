#include "Platform/Shell/KnownFolder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Shell/ShellFolders.h"

const GUID FOLDERID_Profile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
const GUID FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
const GUID FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const GUID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const GUID FOLDERID_RoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
const GUID FOLDERID_ProgramFiles = {0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
const GUID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
const GUID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
const GUID FOLDERID_ComputerFolder = {0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};

namespace {

int CsidlFor(const GUID& id) {
  struct Entry {
    const GUID* id;
    int csidl;
  };
  static const Entry kEntries[] = {
      {&FOLDERID_Profile, CSIDL_PROFILE},           {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
      {&FOLDERID_Documents, CSIDL_PERSONAL},        {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
      {&FOLDERID_RoamingAppData, CSIDL_APPDATA},    {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
      {&FOLDERID_Windows, CSIDL_WINDOWS},           {&FOLDERID_System, CSIDL_SYSTEM},
  };
  for (const Entry& e : kEntries)
    if (*e.id == id) return e.csidl;
  return -1;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT SHGetKnownFolderPath(const GUID& id, DWORD, HANDLE token, PWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  const int csidl = CsidlFor(id);
  if (csidl < 0) return E_INVALIDARG;
  WCHAR folder[MAX_PATH];
  HRESULT result = SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, folder);
  if (FAILED(result)) return result;
  const std::size_t bytes = (std::char_traits<WCHAR>::length(folder) + 1) * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
  if (!buffer) return E_OUTOFMEMORY;
  std::memcpy(buffer, folder, bytes);
  *path = buffer;
  return S_OK;
}
