/*
 * Runs a library's context-menu handlers the way the shell does. The registry names the handlers
 * the library serves; each is created, given the selection through Initialize, and asked to fill
 * an empty popup menu. PrintMenu then walks that menu, and in the same pass finds the command id
 * of the wanted label, so printing comes before invoking. A handler that cannot be created or
 * fails to initialise is reported and the loop moves on to the next one.
 */
#include <cstdio>
#include <optional>

#include "shellext/host/Commands.h"
#include "shellext/host/ServerLibrary.h"
#include "shellext/host/ShellRegistry.h"
#include "Platform/MFC/CString.h"
#include "Platform/Shell/ShellExtension.h"
#include "Platform/Text/CodePage.h"

namespace {

// Lowest id a handler may use. InvokeCommand takes an offset from it, not the id itself: an entry
// with id 5 is invoked as 4.
constexpr UINT kFirstCommand = 1;

// Prints the menu's entries, a submenu's indented under it; the command id
// of the entry labelled `invoke`, when there is one.
void PrintMenu(HMENU menu, int depth, const std::u16string& invoke, std::optional<UINT>* chosen) {
  std::vector<Platform::MenuDetail::ItemView> items;
  HBRUSH background = nullptr;
  Platform::MenuDetail::Snapshot(menu, &items, &background);
  for (const auto& item : items) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    if (item.type & MFT_SEPARATOR) {
      std::printf("%s---\n", indent.c_str());
    } else if (item.submenu) {
      std::printf("%s%s >\n", indent.c_str(), Text(item.text).c_str());
      PrintMenu(item.submenu, depth + 1, invoke, chosen);
    } else {
      std::printf("%s%s\n", indent.c_str(), Text(item.text).c_str());
      // The whole text must match exactly, and the first match in printing order wins, also across
      // submenus. The empty check keeps a run without --invoke from choosing an entry that has no
      // text.
      if (!invoke.empty() && item.text == invoke && !*chosen) *chosen = item.id;
    }
  }
}

// The folder the selection is shown in: the first item's parent.
CStringA Directory(const std::u16string& first) {
  // "W:\My Drive\a.png" gives "W:\My Drive"; a path without a backslash gives an empty string. The
  // result is narrow because CMINVOKECOMMANDINFO carries its directory as LPCSTR.
  const size_t slash = first.find_last_of(u'\\');
  return CStringA(CString(first.substr(0, slash == std::u16string::npos ? 0 : slash).c_str()));
}

}  // namespace

int RunMenu(const std::string& library, const std::vector<std::string>& paths, const std::string& invoke) {
  ServerLibrary server(library);
  if (!server.Loaded()) {
    std::fprintf(stderr, "%s: %s\n", library.c_str(), server.Error().c_str());
    return 1;
  }
  const std::vector<RegisteredClass> handlers = RegisteredMenuHandlers(server.Path());
  if (handlers.empty()) {
    std::fprintf(stderr, "%s: no context-menu handler of it is registered (register it first)\n", library.c_str());
    return 1;
  }
  std::vector<std::u16string> selection;
  for (const std::string& path : paths) selection.push_back(ShellPath(path));
  const std::u16string wanted = Platform::Utf8ToUtf16(invoke);
  bool invoked = false;
  for (const RegisteredClass& handler : handlers) {
    void* object = nullptr;
    HRESULT result = server.Create(handler.clsid, IID_IShellExtInit, &object);
    if (FAILED(result)) {
      std::fprintf(stderr, "%s: cannot be made (%s)\n", Text(handler.name).c_str(), HresultText(result).c_str());
      continue;
    }
    auto* init = static_cast<IShellExtInit*>(object);
    IDataObject* data = Platform::CreateFileListDataObject(selection);
    result = init->Initialize(nullptr, data, nullptr);
    // A handler that needs the data after Initialize has to hold its own reference, so the host's
    // can go at once.
    data->Release();
    void* asMenu = nullptr;
    // The menu interface is queried from the object that was initialised, since that object has
    // seen the selection.
    if (SUCCEEDED(result) && SUCCEEDED(init->QueryInterface(IID_IContextMenu, &asMenu))) {
      auto* contextMenu = static_cast<IContextMenu*>(asMenu);
      HMENU menu = CreatePopupMenu();
      const HRESULT added = contextMenu->QueryContextMenu(menu, 0, kFirstCommand, 0x7FFF, CMF_NORMAL);
      std::optional<UINT> chosen;
      PrintMenu(menu, 0, wanted, &chosen);
      // On success the low word is the highest offset used plus one, so 0 means that the handler
      // added nothing.
      if (SUCCEEDED(added) && (added & 0xFFFF) == 0) std::printf("(no entries from %s)\n", Text(handler.name).c_str());
      if (chosen) {
        const CStringA directory = Directory(selection.front());
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof info;
        // An offset travels in the pointer itself: with the high bits zero, the handler reads it
        // as a number and not as a verb string. The 0x7FFF limit above keeps it within 16 bits.
        info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(*chosen - kFirstCommand));
        info.lpDirectory = directory.GetString();
        result = contextMenu->InvokeCommand(&info);
        if (SUCCEEDED(result)) {
          std::printf("invoked %s\n", invoke.c_str());
          invoked = true;
        } else {
          std::fprintf(stderr, "%s: %s failed (%s)\n", Text(handler.name).c_str(), invoke.c_str(),
                       HresultText(result).c_str());
        }
      }
      contextMenu->Release();
      DestroyMenu(menu);
    } else {
      std::printf("(no entries from %s)\n", Text(handler.name).c_str());
    }
    init->Release();
  }
  // Covers a label that was not found as well as a failed InvokeCommand. Without a label the
  // result is 0, even if a handler failed.
  if (!invoke.empty() && !invoked) {
    std::fprintf(stderr, "no entry \"%s\" was carried out\n", invoke.c_str());
    return 1;
  }
  return 0;
}
