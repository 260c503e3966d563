#include <cstdio>
#include <filesystem>
#include <set>

#include "shellext/host/Commands.h"
#include "shellext/host/ServerLibrary.h"
#include "shellext/host/ShellRegistry.h"
#include "Platform/Shell/ShellExtension.h"

namespace {

struct Overlay {
  std::u16string name;
  IShellIconOverlayIdentifier* identifier;
};

// As a file manager reads a folder before it shows the folder's items: the
// parent of each native path, once (one it cannot read is left as it is).
void ReadFolders(const std::vector<std::string>& paths) {
  std::set<std::filesystem::path> read;
  for (const std::string& path : paths) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty() || !read.insert(parent).second) continue;
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    }
  }
}

}  // namespace

int RunOverlays(const std::string& library, const std::vector<std::string>& paths) {
  ServerLibrary server(library);
  if (!server.Loaded()) {
    std::fprintf(stderr, "%s: %s\n", library.c_str(), server.Error().c_str());
    return 1;
  }
  const std::vector<RegisteredClass> registered = RegisteredOverlays(server.Path());
  if (registered.empty()) {
    std::fprintf(stderr, "%s: no overlay identifier of it is registered (register it first)\n", library.c_str());
    return 1;
  }
  // As a file manager does when it loads the overlays: each identifier's
  // icon once, then its answer for every item shown.
  std::vector<Overlay> overlays;
  for (const RegisteredClass& entry : registered) {
    void* object = nullptr;
    const HRESULT made = server.Create(entry.clsid, IID_IShellIconOverlayIdentifier, &object);
    if (FAILED(made)) {
      std::fprintf(stderr, "%s: cannot be made (%s)\n", Text(entry.name).c_str(), HresultText(made).c_str());
      continue;
    }
    auto* identifier = static_cast<IShellIconOverlayIdentifier*>(object);
    char16_t file[4096] = {};
    int index = 0;
    DWORD flags = 0;
    identifier->GetOverlayInfo(file, 4096, &index, &flags);
    overlays.push_back({entry.name, identifier});
  }
  ReadFolders(paths);
  for (const std::string& path : paths) {
    const std::u16string shown = ShellPath(path);
    std::string line = Text(shown) + ":";
    bool any = false;
    for (const Overlay& overlay : overlays) {
      if (overlay.identifier->IsMemberOf(shown.c_str(), 0) != S_OK) continue;
      line += (any ? ", " : " ") + Text(overlay.name);
      any = true;
    }
    if (!any) line += " -";
    std::printf("%s\n", line.c_str());
  }
  for (const Overlay& overlay : overlays) overlay.identifier->Release();
  return 0;
}
