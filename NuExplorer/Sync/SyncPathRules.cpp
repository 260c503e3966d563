/*
 * Answers yes-or-no questions about a path from its file name, its place below the drive or the
 * shell's known folders, and supplies the virtual folder names of each language. The name tests
 * look at the last path element only and never touch the disk, while the known-folder test asks
 * the shell on every call. The fixed roots and the name table are built once, on first use, and
 * then shared by all callers.
 */
#include "NuExplorer/Sync/SyncPathRules.h"

#include <set>
#include <string>

#include "NuCommon/LocalizedRootNames.h"
#include "Platform/Shell/KnownFolder.h"
#include "controls/NoCase.h"

namespace {

// Folds A to Z only and leaves other letters alone, which is enough here because the result is
// compared with ASCII suffixes.
std::u16string Lowered(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The extension as the standard path type takes it: from the last dot of
// the file name; none for "." and "..", or a name whose only dot leads it.
std::u16string_view Extension(const std::u16string& name) {
  // The result is a view into the argument, so the name must outlive it. "a.txt.downloading" gives
  // ".downloading", while ".downloading" gives nothing because its only dot is at position 0.
  if (name == u"." || name == u"..") return {};
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos || dot == 0) return {};
  return std::u16string_view(name).substr(dot);
}

// True for empty text as well; IsDownloadTemporaryFile relies on this to accept a suffix with no
// number after it.
bool IsDigits(std::u16string_view text) {
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace

bool IsExcludedFileName(const WinPath& path) {
  // The set's ordering ignores case, so the lookup needs no lowered copy of the name.
  static const std::set<std::u16string, NoCaseLess> kNames{u"desktop.ini", u"autorun.inf"};
  return kNames.count(path.filename().native()) != 0;
}

bool IsNameStartingWithTilde(const WinPath& path) {
  const std::u16string name = path.filename().native();
  // The emptiness test must come first, since a path without a file name has no first character to
  // read.
  return !name.empty() && name[0] == u'~';
}

bool IsDownloadTemporaryFile(const WinPath& path) {
  // Lowered copies the text within this same expression, before the temporary file name that the
  // view points into is destroyed.
  const std::u16string extension = Lowered(Extension(path.filename().native()));
  for (std::u16string_view suffix : {std::u16string_view(u".downloading"), std::u16string_view(u".mbdownload")}) {
    // What follows the suffix must be digits to the end: ".mbdownload2" leaves "2" and matches,
    // ".downloading" leaves nothing and matches, ".downloading-old" leaves "-old" and does not.
    if (extension.size() >= suffix.size() && std::u16string_view(extension).substr(0, suffix.size()) == suffix &&
        IsDigits(std::u16string_view(extension).substr(suffix.size())))
      return true;
  }
  return false;
}

bool IsFixedRootPath(const WinPath& path) {
  // The names are copied on the first call and kept for the life of the process, so
  // LocalizedRootNames has to be filled before then.
  static const std::vector<std::u16string> kRoots = [] {
    const LocalizedRootNameSet& names = LocalizedRootNames;
    return std::vector<std::u16string>{u"",
                                       names.MyDrivePath,
                                       names.SharePath,
                                       names.SharedPath,
                                       names.SharingPath,
                                       names.FavoritePath,
                                       names.RecycleBinPath,
                                       names.InformationPath};
  }();
  // Rebuilding the path from its root directory and the rest drops the drive: "D:\x" is compared
  // as "\x". A bare "D:" becomes empty and meets the empty entry of the list.
  const std::u16string withoutDrive = (path.root_directory() / path.relative_path()).native();
  for (const std::u16string& root : kRoots)
    if (EqualsNoCase(withoutDrive, root)) return true;
  return false;
}

bool IsKnownFolder(const WinPath& path) {
  std::vector<GUID> ids;
  // If the list of ids cannot be read, no path counts as a known folder.
  if (FAILED(GetKnownFolderIds(ids))) return false;
  for (const GUID& id : ids) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    // A folder the shell cannot resolve is skipped. The comparison is finished before the buffer
    // it reads is freed.
    const bool same = SUCCEEDED(result) && folder && WinPath(folder) == path;
    // The caller owns the buffer whether the call succeeded or not, and freeing null does nothing,
    // so this runs ahead of the early return.
    CoTaskMemFree(folder);
    if (same) return true;
  }
  return false;
}

const VirtualFolderNameTable& GetVirtualFolderNameTable() {
  static const VirtualFolderNameTable kTable = [] {
    struct Names {
      ExplorerLanguage::Language language;
      const char16_t* personal;
      const char16_t* share;
      const char16_t* shareShared;
      const char16_t* shared;
      const char16_t* collaborative;
      const char16_t* messageRoom;
    };
    // The share entries are relative paths and may have two levels: "Share\Shared" and the plain
    // "Shared" are different entries that lead to different virtual folders. A new language needs
    // a row here, or GetVirtualFolderNames returns an empty list for it.
    static constexpr Names kNames[] = {
        {ExplorerLanguage::Korean, u"내 드라이브", u"공유", u"공유\\공유받은", u"공유받은", u"공용 드라이브", u"메시지방"},
        {ExplorerLanguage::English, u"My Drive", u"Share", u"Share\\Shared", u"Shared", u"Collaborative Drive",
         u"Message"},
        {ExplorerLanguage::Japanese, u"マイドライブ", u"Share", u"Share\\Shared", u"Shared", u"共有ドライブ",
         u"トークルーム"},
        {ExplorerLanguage::SimplifiedChinese, u"我的Drive", u"Share", u"Share\\Shared", u"Shared", u"共用Drive",
         u"聊天室"},
        {ExplorerLanguage::TraditionalChinese, u"我的Drive", u"Share", u"Share\\Shared", u"Shared", u"共用Drive",
         u"聊天室"},
    };
    VirtualFolderNameTable table;
    // Every list starts with the empty path mapped to Nothing, ahead of the six named folders.
    for (const Names& n : kNames) {
      table.emplace(n.language, VirtualFolderNames{
                                    {WinPath(), VirtualFolder::Nothing},
                                    {WinPath(n.personal), VirtualFolder::Personal},
                                    {WinPath(n.share), VirtualFolder::Share},
                                    {WinPath(n.shareShared), VirtualFolder::ShareShared},
                                    {WinPath(n.shared), VirtualFolder::Shared},
                                    {WinPath(n.collaborative), VirtualFolder::Collaborative},
                                    {WinPath(n.messageRoom), VirtualFolder::MessageRoom},
                                });
    }
    return table;
  }();
  return kTable;
}

// Returns a copy, so the caller may change its list without touching the shared table.
VirtualFolderNames GetVirtualFolderNames(const VirtualFolderNameTable& table, ExplorerLanguage::Language language) {
  const auto found = table.find(language);
  return found == table.end() ? VirtualFolderNames() : found->second;
}
