/*
 * Lists local folders for the sync as a map from path component to attributes, with the names, a
 * result and the paths that clash by letter case. FolderWalk steps through a folder's direct
 * children, and each find record becomes a LocalFileAttribute, so no entry needs a query of its
 * own. The generator and the sibling check use the same walk, but work on the path they are given
 * and detect no duplicates.
 */
#include "NuExplorer/Sync/LocalSyncFolderManager.h"

#include <stdexcept>

#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "OrbLog/OrbLogText.h"
#include "Platform/Win32/FileSystem.h"
#include "controls/NoCase.h"

namespace {

constexpr std::size_t kLongPathThreshold = 250;
constexpr unsigned kStopCheckInterval = 1000;

bool IsDotName(const char16_t* name) {
  return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

// Walks the direct children of a folder (Windows form, no mask).
class FolderWalk {
 public:
  explicit FolderWalk(const std::u16string& folder) {
    std::u16string pattern = folder;
    if (pattern.empty() || (pattern.back() != u'\\' && pattern.back() != u'/')) pattern += u'\\';
    pattern += u'*';
    m_handle = FindFirstFileW(pattern.c_str(), &m_data);
    m_error = m_handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    m_have = m_handle != INVALID_HANDLE_VALUE;
    SkipDots();
  }
  ~FolderWalk() {
    if (m_handle != INVALID_HANDLE_VALUE) FindClose(m_handle);
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The error of opening the folder; ERROR_FILE_NOT_FOUND (nothing in it)
  // is no error.
  DWORD OpenError() const { return m_error == ERROR_FILE_NOT_FOUND ? 0 : m_error; }
  // Points into the walk's single buffer, which Advance overwrites, so callers copy what they
  // keep.
  const WIN32_FIND_DATAW* Current() const { return m_have ? &m_data : nullptr; }
  // Needs an open handle; the loops here call it only after Current has returned an entry.
  void Advance() {
    m_have = FindNextFileW(m_handle, &m_data) != FALSE;
    SkipDots();
  }

 private:
  // A Windows search also reports the folder itself and its parent as "." and "..", which must not
  // be listed as children.
  void SkipDots() {
    while (m_have && IsDotName(m_data.cFileName)) m_have = FindNextFileW(m_handle, &m_data) != FALSE;
  }

  HANDLE m_handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW m_data{};
  DWORD m_error = 0;
  bool m_have = false;
};

// folder "\" name, without the general join's parsing.
WinPath ChildPath(const WinPath& folder, const char16_t* name) {
  std::u16string text;
  const std::u16string& base = folder.native();
  const std::size_t length = std::char_traits<char16_t>::length(name);
  text.reserve(base.size() + 1 + length);
  text = base;
  if (!text.empty() && text.back() != u'\\' && text.back() != u'/') text += u'\\';
  text.append(name, length);
  return WinPath(std::move(text));
}

}  // namespace

LocalSyncFolderManager::LocalSyncFolderManager(WinPath localBasePath, ExplorerLanguage::Language language)
    : FileAttributesInterface(std::move(localBasePath), VirtualFolder::Nothing, WinPath(), language) {}

std::optional<FileAttributesInterface::Listing> LocalSyncFolderManager::ListAndMakeFileAttributesMap(
    VirtualFolder, const WinPath&, OrbCommon::FileTime) {
  throw OrbException::OrbExtendedStdException<std::runtime_error>(std::source_location::current(), "Not supported.");
}

FileAttributesInterface::Listing LocalSyncFolderManager::ListAndMakeFileAttributesMap(
    VirtualFolder vf, const WinPath& relative, const std::function<bool()>& stop) {
  Listing listing;
  // These names are references into listing, so every early return below hands back what was set
  // through them.
  auto& [names, attributes, result, duplicates] = listing;
  result = Result::Success;

  const WinPath target = MakeVirtualFolderPath(GetLanguage(), GetSyncPath(), vf, relative);
  // Only the queries use the long form; the entry paths are built from target and keep its
  // spelling.
  const std::u16string queried =
      target.native().size() >= kLongPathThreshold ? OrbFileSystem::ToLongPath(target) : target.native();

  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(queried.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    // A missing folder, like a path that is no directory below, counts as an empty listing with
    // Success.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return listing;
    SyncLogger().Error("std::filesystem::exists Error: {}, Path: {}", error, queried);
    result = error == ERROR_INVALID_PARAMETER ? Result::InvalidParameter : Result::Failure;
    return listing;
  }
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return listing;

  FolderWalk walk(queried);
  if (DWORD error = walk.OpenError()) {
    SyncLogger().Error("std::filesystem::directory_iterator Error: {}, Path: {}", error, queried);
    result = error == ERROR_ACCESS_DENIED ? Result::AccessDenied : Result::Failure;
    return listing;
  }

  // Below a folder that is no root every key is the entry's name; a root
  // sync path also holds virtual folders.
  const bool plainNames = !OrbFileSystem::IsRootPath(GetSyncPath());
  unsigned counter = 0;
  for (; const WIN32_FIND_DATAW* found = walk.Current(); walk.Advance()) {
    // Asks stop at entries 1000, 2000 and so on, not at each one. Stopping keeps the partial
    // listing and Success, so the result alone does not tell it from a complete one.
    if (++counter % kStopCheckInterval == 0 && stop && stop()) break;
    WinPath entryPath = ChildPath(target, found->cFileName);
    UniformPathComponent key = plainNames ? UniformPathComponent(WinPath(std::u16string(found->cFileName)))
                                          : MakeUniformPathComponent(GetDecompositor(), entryPath);
    if (key.IsEmpty()) {
      SyncLogger().Error("Local path component is empty({})", entryPath.native());
      continue;
    }
    // The first key not less than this one; it is a duplicate if this one is not less either.
    // Otherwise the position serves as the insertion hint.
    auto existing = attributes.lower_bound(key);
    if (existing != attributes.end() && !(key < existing->first)) {
      // Another name of this folder differs only by letter case: the first
      // in code-unit order stays listed, the other is handed back.
      const WinPath listed = existing->second->GetPath();
      // With "a.txt" listed and "A.txt" found, "A" (0x41) sorts before "a" (0x61), so "A.txt"
      // takes the entry and "a.txt" goes to duplicates. The outcome does not depend on the order
      // of the search.
      if (entryPath.native() < listed.native()) {
        duplicates.push_back(listed);
        // A key inside a map is const, so the node is taken out to give it the new spelling.
        auto node = attributes.extract(existing);
        node.key() = std::move(key);
        node.mapped() = std::make_unique<LocalFileAttribute>(std::move(entryPath), *found);
        attributes.insert(std::move(node));
      } else {
        duplicates.push_back(std::move(entryPath));
      }
      continue;
    }
    attributes.emplace_hint(existing, std::move(key), std::make_unique<LocalFileAttribute>(std::move(entryPath), *found));
  }
  // Filled only now, so that the names carry the spellings that won above.
  for (const auto& entry : attributes) names.emplace_hint(names.end(), entry.first);
  return listing;
}

// The path is taken by value because the coroutine keeps its own copy across suspensions; a
// reference could outlive the caller's argument.
OrbCommon::Generator<std::unique_ptr<FileAttributeInterface>> LocalSyncFolderManager::GenerateFileAttribute(
    WinPath path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.native().c_str(), GetFileExInfoStandard, &data)) co_return;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A path that is a file yields just itself.
    co_yield std::make_unique<LocalFileAttribute>(path);
    co_return;
  }
  FolderWalk walk(path.native());
  if (DWORD error = walk.OpenError()) {
    SyncLogger().Warn("File System Error {}: {}", error,
                      std::error_code(static_cast<int>(error), OrbFileSystem::Win32Category()).message());
    co_return;
  }
  for (; const WIN32_FIND_DATAW* found = walk.Current(); walk.Advance())
    co_yield std::make_unique<LocalFileAttribute>(ChildPath(path, found->cFileName), *found);
}

std::unique_ptr<FileAttributeInterface> LocalSyncFolderManager::MakeFileAttribute(const WinPath& path) {
  return std::make_unique<LocalFileAttribute>(path);
}

// The path itself need not exist, since only its parent is searched. A parent that cannot be
// opened gives no entries and so false.
bool LocalSyncFolderManager::HasCaseOnlySibling(const WinPath& path) const {
  const std::u16string name = path.filename().native();
  if (name.empty()) return false;
  FolderWalk walk(path.parent_path().native());
  for (; const WIN32_FIND_DATAW* found = walk.Current(); walk.Advance()) {
    std::u16string_view other(found->cFileName);
    // The exact name is excluded, so an entry is not its own sibling.
    if (other != name && EqualsNoCase(other, name)) return true;
  }
  return false;
}
