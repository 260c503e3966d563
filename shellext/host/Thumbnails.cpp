/*
 * Loads a thumbnail provider, lists the regular files of a folder and asks for a picture of each,
 * which it captures and saves as PNG. Names and shell paths are held in two parallel vectors, and
 * the folder view stays open for the whole loop. A file without a picture only changes its own
 * output line; the exit code is 1 just for a library or folder that cannot be used.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "shellext/host/Commands.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Shell/FolderViews.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/CodeModule.h"
#include "Platform/Win32/PathMap.h"

namespace {

using InitializeFn = HRESULT (*)(LPCWSTR path, DWORD mode);
using GetThumbnailFn = HRESULT (*)(UINT cx, HBITMAP* bitmap, int* alpha);
// The size asked for; the provider may answer with a smaller bitmap, so the output line shows the
// captured size.
constexpr UINT kRequestedSize = 256;

}  // namespace

int RunThumbnails(const std::string& library, const std::string& folder, const std::string& out) {
  // ServerLibrary does not fit here: it insists on the COM exports, while this code needs
  // Initialize and GetThumbnail.
  HMODULE module = LoadLibraryW(Platform::FromNativePath(library).c_str());
  if (!module) {
    std::fprintf(stderr, "%s: %s\n", library.c_str(), Platform::LastLoadError());
    return 1;
  }
  auto initialize = reinterpret_cast<InitializeFn>(GetProcAddress(module, "Initialize"));
  auto getThumbnail = reinterpret_cast<GetThumbnailFn>(GetProcAddress(module, "GetThumbnail"));
  if (!initialize || !getThumbnail) {
    std::fprintf(stderr, "%s: not a thumbnail provider: an export is missing\n", library.c_str());
    return 1;
  }
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
  if (error) {
    std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  // Directory iteration has no defined order. The sort must come before items is built, since
  // names[i] and items[i] have to mean the same file.
  std::sort(names.begin(), names.end());
  std::filesystem::create_directories(out, error);
  // The folder is shown in name order, as a file manager would show it.
  const std::u16string shown = ShellPath(std::filesystem::absolute(folder).lexically_normal().string());
  std::vector<std::u16string> items;
  for (const std::string& name : names) items.push_back(shown + u"\\" + Platform::Utf8ToUtf16(name));
  Platform::ShowFolderView(shown, items);
  for (size_t i = 0; i < names.size(); ++i) {
    HBITMAP bitmap = nullptr;
    int alpha = 0;
    std::string line = names[i] + ": ";
    // GetThumbnail takes no path, so it has to follow the Initialize call for the same file.
    if (initialize(items[i].c_str(), 0) != S_OK) {
      line += "not on a drive";
    } else if (getThumbnail(kRequestedSize, &bitmap, &alpha) != S_OK || !bitmap) {
      line += "no thumbnail";
    } else {
      Platform::Pixels pixels;
      // The extension is added to the full name, "a.png" giving "a.png.png", so that "a.png" and
      // "a.jpg" do not overwrite each other.
      const std::string target = out + "/" + names[i] + ".png";
      line += Platform::CaptureBitmap(bitmap, &pixels) && Platform::SavePng(pixels, target)
                  ? target + " (" + std::to_string(pixels.width) + " x " + std::to_string(pixels.height) + ")"
                  : "could not be written";
      // The bitmap is the host's to delete, whether or not it could be saved.
      DeleteObject(bitmap);
    }
    std::printf("%s\n", line.c_str());
  }
  Platform::CloseFolderView(shown);
  return 0;
}
