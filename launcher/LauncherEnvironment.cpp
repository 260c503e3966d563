/*
 * Supplies the launcher's localized texts and the user's data folders. A lookup loads the text
 * table on first use, choosing its column by the user interface language, and then reads from a
 * table that is not changed once published. Table and language are cached until a new language
 * source or texts folder makes the code forget both. Folder paths are worked out and created anew
 * on each call.
 */
#include "launcher/LauncherEnvironment.h"

#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/Impersonation.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Shell/Session.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/UILanguage.h"

namespace {

using Table = std::map<std::string, CString>;

std::mutex g_loadLock;
std::shared_ptr<const Table> g_table;  // published whole, under g_loadLock
std::atomic<LANGID (*)()> g_languageSource{nullptr};
std::mutex g_settingsLock;
CString g_textsFolder;
std::mutex g_languageLock;
WORD g_language = 0;  // 0 until worked out

// The returned pointer keeps its table alive, so a lookup can go on without the lock even if
// Forget drops the table meanwhile.
std::shared_ptr<const Table> PublishedTable() {
  std::lock_guard<std::mutex> guard(g_loadLock);
  return g_table;
}

// The names are the column keys in the texts file and must match it exactly.
const char* ColumnFor(WORD language) {
  switch (language) {
    case 1028: return "Chinese Traditional";
    case 1041: return "Japanese";
    case 1042: return "Korean";
    case 2052: return "Chinese Simplified";
    default: return "English";
  }
}

// A member as text: missing is empty, a number or boolean its text form;
// false for an array or an object.
bool MemberText(const Json::Value& row, const char* name, std::string& text) {
  // The row is const, so a missing member gives a null value and nothing is added to the row.
  const Json::Value& member = row[name];
  if (member.isArray() || member.isObject()) return false;
  text = member.isNull() ? std::string() : member.asString();
  return true;
}

CString TextsFile() {
  CString folder;
  {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    folder = g_textsFolder;
  }
  if (folder.IsEmpty()) folder = OrbCommon::GetParentPath(OrbCommon::GetModuleFilePath(), u"\\");
  return folder + u"\\strings_localized.json";
}

// Makes the folder with its parents, as the user at the console when this
// process runs as root.
void MakeFolders(const CString& folder) {
  const bool impersonated = ::geteuid() == 0 && OrbCommon::ImpersonateCurrentUser();
  OrbCommon::CreateDirectories(folder);
  // Reverts only when the impersonation took effect; otherwise the folders were made under the
  // process's own identity.
  if (impersonated) RevertToSelf();
}

}  // namespace

// The language is worked out once and kept. An id outside the five listed becomes 1033: German,
// 1031, ends as 1033 and so reads the English column. The lock is held while the source runs, so a
// source must not call back into this function.
WORD GetUserUILanguageId() {
  std::lock_guard<std::mutex> guard(g_languageLock);
  if (g_language == 0) {
    const auto source = g_languageSource.load();
    const LANGID id = source ? source() : GetUserDefaultUILanguage();
    g_language = (id == 1028 || id == 1033 || id == 1041 || id == 1042 || id == 2052) ? id : 1033;
  }
  return g_language;
}

// Each lookup calls this, and it returns at once when a filled table is present. Any failure
// leaves the table unpublished, so the next lookup tries the file again. The language and folder
// locks are taken while g_loadLock is held, so code holding either of them must not ask for
// g_loadLock.
void LoadLocalizedStringTable() {
  std::lock_guard<std::mutex> guard(g_loadLock);
  if (g_table && !g_table->empty()) return;
  const char* column = ColumnFor(GetUserUILanguageId());
  std::string native;
  const CString path = TextsFile();
  if (Platform::ToNativePath(std::u16string_view(path.GetString(), static_cast<std::size_t>(path.GetLength())), native) != 0)
    return;
  std::ifstream in(native, std::ios::binary);
  if (!in) return;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return;
  const Json::Value& sheet = root["Sheet1"];
  if (!sheet.isArray()) return;
  auto table = std::make_shared<Table>();
  for (const Json::Value& row : sheet) {
    if (!row.isObject()) continue;
    std::string key, text;
    // A row whose key or text is an array or object is skipped. When a key occurs twice, the later
    // row wins.
    if (!MemberText(row, "Key", key) || !MemberText(row, column, text)) continue;
    (*table)[key] = OrbCommon::Utf8ToWide(CStringA(text.c_str(), static_cast<int>(text.size())));
  }
  if (!table->empty()) g_table = std::move(table);
}

// On failure the caller's text stays untouched, so a default set beforehand survives.
bool LoadLocalizedString(CString& text, const std::string& key) {
  LoadLocalizedStringTable();
  const auto table = PublishedTable();
  if (!table) return false;
  const auto it = table->find(key);
  if (it == table->end()) return false;
  text = it->second;
  return true;
}

CString GetLocalizedAppName() {
  CString name;
  LoadLocalizedString(name, "TK_IDS_APP_NAME");
  return name;
}

CString GetProductDataFolder() {
  const CString base = OrbCommon::GetLoggedOnUserLocalAppDataPath(u"");
  // Without a user at the console there is no folder to name (never one
  // relative to the working folder).
  if (base.IsEmpty()) return CString();
  CString folder = base + u"Tavvo Kelmo Drive";
  MakeFolders(folder);
  return folder;
}

CString GetLogsFolder() {
  const CString product = GetProductDataFolder();
  if (product.IsEmpty()) return CString();
  const CString folder = OrbCommon::CombinePath(product, u"Logs", u"\\");
  MakeFolders(folder);
  return folder;
}

namespace LauncherDetails {

// Both caches must go, since the table holds only the column of the language it was loaded for.
// The locks are taken one after the other, never nested, which keeps clear of the order used in
// loading.
static void Forget() {
  {
    std::lock_guard<std::mutex> guard(g_loadLock);
    g_table.reset();
  }
  std::lock_guard<std::mutex> guard(g_languageLock);
  g_language = 0;
}

void SetUILanguageSource(LANGID (*source)()) {
  // The new source is stored before the caches are dropped; the other way round, a lookup in
  // between could cache the old language again.
  g_languageSource = source;
  Forget();
}

void SetTextsFolder(CString folder) {
  {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_textsFolder = std::move(folder);
  }
  Forget();
}

}  // namespace LauncherDetails
