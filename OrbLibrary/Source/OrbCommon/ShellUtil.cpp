/*
 * Wraps shell and COM calls in plain strings and scoped objects. Two local helpers split a
 * Windows-form path by its text alone, without asking the file system, and the folder opener uses
 * them to climb until it meets a directory or the root. Shell-allocated text is copied and
 * released before it is returned.
 */
#include "OrbCommon/ShellUtil.h"

#include "Platform/Shell/KnownFolder.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Shell/VersionNote.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/File.h"

namespace OrbCommon {

namespace {

// The root of a Windows-form path: "C:\", "\\server\share\", with the
// "\\?\" and "\\?\UNC\" forms; empty for a relative path.
std::u16string RootOf(const std::u16string& path) {
  // The longest prefix is tested first, because "\\?\UNC\" also begins with "\\?\" and "\\".
  std::size_t start = 0;
  bool unc = false;
  if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0) {
    start = 8;
    unc = true;
  } else if (path.compare(0, 4, u"\\\\?\\") == 0) {
    start = 4;
  } else if (path.compare(0, 2, u"\\\\") == 0) {
    start = 2;
    unc = true;
  }
  // "\\server\share\dir" is cut after the backslash that ends the share, giving "\\server\share\";
  // a path that stops earlier gets a closing backslash instead.
  if (unc) {
    std::size_t server = path.find(u'\\', start);
    if (server == std::u16string::npos) return path + u"\\";
    std::size_t share = path.find(u'\\', server + 1);
    return share == std::u16string::npos ? path + u"\\" : path.substr(0, share + 1);
  }
  if (path.size() >= start + 2 && path[start + 1] == u':') return path.substr(0, start + 2) + u"\\";
  return std::u16string();
}

// "C:\a\b\" loses its trailing backslash and gives "C:\a"; "C:\a" gives the root "C:\", backslash
// included. A relative path of one name gives the empty root.
std::u16string ParentOf(const std::u16string& path, const std::u16string& root) {
  std::u16string p = path;
  while (p.size() > root.size() && p.back() == u'\\') p.pop_back();
  std::size_t slash = p.rfind(u'\\');
  if (slash == std::u16string::npos || slash + 1 <= root.size()) return root;
  return p.substr(0, slash);
}

}  // namespace

// S_FALSE means COM was already initialised on this thread, which still counts and needs its own
// CoUninitialize. A failure code must not be balanced by one.
CComInitializer::CComInitializer(DWORD coInit)
    : m_result(CoInitializeEx(nullptr, coInit)), m_initialized(m_result == S_OK || m_result == S_FALSE) {}

CComInitializer::~CComInitializer() {
  if (m_initialized) CoUninitialize();
}

std::u16string GetKnownFolderPath(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::u16string folder = SUCCEEDED(result) && path ? std::u16string(path) : std::u16string();
  // Runs on failure too: the shell's buffer belongs to the caller either way, and freeing null
  // does nothing.
  CoTaskMemFree(path);
  return folder;
}

std::u16string GetComputerFolderParsingName() { return std::u16string(); }

bool OpenNearestExistingFolder(std::u16string path) {
  for (;;) {
    const std::u16string root = RootOf(path);
    if (path.empty() || path == root) break;
    DWORD attributes = GetFileAttributesW(path.c_str());
    // An existing file does not stop the climb, so its containing folder is opened.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) break;
    std::u16string parent = ParentOf(path, root);
    if (parent == path) break;
    path = parent;
  }
  ShellExecuteW(nullptr, u"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return true;
}

std::optional<std::u16string> GetShellViewFolderName(IShellView*) { return std::nullopt; }

std::vector<std::vector<SORTCOLUMN>> GetExplorerSortColumns(const std::u16string&) {
  CComInitializer com;
  return {};
}

std::vector<std::vector<std::u16string>> GetExplorerItemNames(const std::u16string&) {
  CComInitializer com;
  return {};
}

Generator<std::u16string> NextItemsInExplorerView(std::u16string, std::optional<std::uint32_t>) {
  CComInitializer com;  // held for the generator's life
  co_return;
}

std::optional<std::u16string> GetProductVersion(HMODULE module) {
  std::optional<std::string> version = Platform::ReadVersionValue(module, "ProductVersion");
  if (!version) return std::nullopt;
  return Platform::Utf8ToUtf16(*version);
}

}  // namespace OrbCommon
