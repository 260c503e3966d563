/*
 * Reads a JSON list of file names and versions into a table, from which a setup learns which
 * installed files it must write again. LoadVersionInfo has to run first: with an empty table
 * CheckFileAgainstVersionInfo answers true without moving anything, and NeedsCbfsInstall answers
 * true as well. A listed file whose own version differs goes on to MoveAsideForReplace, which
 * frees its name for the new copy. The parsed document and the table are function-local statics,
 * so they outlast the calls.
 */
#include "nsisplugin/VersionInfo.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "Platform/Shell/FileVersionInfo.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Handle.h"
#include "nsisplugin/InstallLog.h"

namespace nsisplugin {
namespace {

using json = nlohmann::json;

json& VersionInfoDocument() {
  static json document;
  return document;
}

void Log(const std::string& utf8) { InstallLog(Platform::Utf8ToUtf16(utf8)); }
std::string U8(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Index just after the last slash of either kind, 5 for "C:\a\b.dll". A bare name gives 0, so its
// folder part is empty.
std::size_t NameStart(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? 0 : slash + 1;
}

// Appends to `bytes` without clearing it, in pieces of up to 4096 bytes, until a read brings
// nothing. False means that the file did not open.
bool ReadWhole(const std::u16string& path, std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return true;
}

std::string InstalledVersion(const std::u16string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return "0.0.0.0";
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return "0.0.0.0";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) return "0.0.0.0";
  return fmt::format("{}.{}.{}.{}", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xffff,
                     info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xffff);
}

}  // namespace

std::map<std::string, FileInfoEntry>& VersionInfoTable() {
  static std::map<std::string, FileInfoEntry> table;
  return table;
}

void LoadVersionInfo(const std::u16string& path) {
  Log(fmt::format("ParseFileInfo:{}\n", U8(path)));
  if (!Exists(path)) {
    Log(fmt::format("file is not exist:{}\n", U8(path)));
    return;
  }
  std::string content;
  if (!ReadWhole(path, content)) {
    Log(fmt::format("file can't open:{}\n", U8(path)));
    return;
  }
  try {
    json& document = VersionInfoDocument();
    // With exceptions off, a syntax error yields a discarded value; indexing it below throws a
    // type error, which is how bad JSON reaches the log. An object without "fileinfo" gets a null
    // there, and the loop runs zero times.
    document = json::parse(content, nullptr, false, false);
    json& files = document["fileinfo"];
    for (json& entry : files) {
      if (!entry.is_object()) continue;
      // A missing key or a value of another type throws and ends the load; entries added before it
      // stay in the table.
      const bool restart = entry["restart"].get<bool>();
      std::string version = entry["version"].get<std::string>();
      std::string name = entry["name"].get<std::string>();
      VersionInfoTable().emplace(std::move(name), FileInfoEntry{restart, std::move(version)});
    }
  } catch (const json::exception& e) {
    Log(fmt::format("parse json error: {} \n", e.what()));
  } catch (...) {
    Log("parse json exception\n");
  }
}

bool CheckFileAgainstVersionInfo(const std::u16string& path) {
  if (!Exists(path)) return true;
  const std::string name = U8(path.substr(NameStart(path)));
  const auto found = VersionInfoTable().find(name);
  if (found == VersionInfoTable().end()) {
    Log(fmt::format("{} didn't find in versionfile\n", U8(path)));
    return true;
  }
  const std::string installed = InstalledVersion(path);
  Log(fmt::format("local file:{},version:{}\n", U8(path), installed));
  Log(fmt::format("new file:{},version:{}\n", U8(path), found->second.version));
  if (installed == found->second.version) return false;
  MoveAsideForReplace(path);
  return true;
}

void MoveAsideForReplace(const std::u16string& path) {
  if (!Exists(path)) return;
  const std::size_t start = NameStart(path);
  const std::u16string folder = path.substr(0, start), name = path.substr(start);
  // "a.dll" becomes "(0)a.dll", overwriting one left from before. If that move fails, the next
  // number is tried, up to "(19)a.dll".
  for (int n = 0; n < 20; ++n) {
    const std::string digits = std::to_string(n);
    const std::u16string newName = u"(" + std::u16string(digits.begin(), digits.end()) + u")" + name;
    const std::u16string newPath = folder + newName;
    if (MoveFileExW(path.c_str(), newPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      Log(fmt::format("{} rename to {}\n", U8(name), U8(newName)));
      // A null target with this flag asks for the moved file's deletion at the next restart, as it
      // may still be in use now.
      MoveFileExW(newPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      return;
    }
    Log(fmt::format("{} rename {} failed,ec:{}\n", U8(path), U8(newPath), GetLastError()));
  }
}

bool NeedsCbfsInstall(const std::u16string& installed) {
  const auto found = VersionInfoTable().find("cbfs24.sys");
  if (found == VersionInfoTable().end() || found->second.version.empty()) {
    InstallLog(u"can't find CBFS version in VersionInfo.json");
    InstallLog(u"CBFS will be installed");
    return true;
  }
  const std::u16string listed = Platform::Utf8ToUtf16(found->second.version);
  InstallLog(u"new CBFS version:" + listed);
  // Any difference counts, a downgrade too. An empty `installed` differs as well, since an empty
  // listed version has returned above.
  return listed != installed;
}

}  // namespace nsisplugin
