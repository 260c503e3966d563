// Shell utilities: COM scopes, known folders, opening folders, the product
// version of a module and the queries into open Explorer views.
//
// Here the desktop's file manager offers no views to query: the Explorer
// queries answer empty, the Computer folder has no parsing name.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrbCommon/Generator.h"
#include "Platform/Shell/Com.h"
#include "Platform/Win32/Types.h"

struct IShellView;

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const GUID&;

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};

struct SORTCOLUMN {
  PROPERTYKEY propkey;
  int direction;
};

namespace OrbCommon {

// COM for the current thread for the holder's scope; uninitialised at the
// end exactly when the initialisation succeeded (S_OK or S_FALSE).
class CComInitializer {
 public:
  explicit CComInitializer(DWORD coInit = COINIT_APARTMENTTHREADED);
  ~CComInitializer();
  CComInitializer(const CComInitializer&) = delete;
  CComInitializer& operator=(const CComInitializer&) = delete;

  HRESULT m_result;
  bool m_initialized;
};

// The folder the shell reports for the id, empty on failure.
std::u16string GetKnownFolderPath(REFKNOWNFOLDERID id);
std::u16string GetComputerFolderParsingName();
// Opens the nearest folder that exists, climbing from the path; always true.
bool OpenNearestExistingFolder(std::u16string path);
std::optional<std::u16string> GetShellViewFolderName(IShellView* view);
std::vector<std::vector<SORTCOLUMN>> GetExplorerSortColumns(const std::u16string& folderPath);
std::vector<std::vector<std::u16string>> GetExplorerItemNames(const std::u16string& folderPath);
Generator<std::u16string> NextItemsInExplorerView(std::u16string filePath,
                                                  std::optional<std::uint32_t> maxCount = std::nullopt);
// The module's product version, from its version note.
std::optional<std::u16string> GetProductVersion(HMODULE module);

}  // namespace OrbCommon
