/*
 * Reads, writes and deletes the JSON record that lets a later run continue a partial package, and
 * builds the text form of a fragment list that goes into it. The functions share no state: each
 * derives the file's location from the package path through GetResumeStatePath, so reader, writer
 * and cleaner agree on it. Reading is lenient about single members but fails on a document that is
 * no object, while writing goes through a temporary file. Deciding whether a record still fits the
 * download is left to the caller.
 */
#include "upgrader/engine/ResumeState.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdio>
#include <sstream>

#include "Platform/Win32/CrtFile.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/engine/Log.h"

namespace {

// A missing member gives an empty Var, for which isString() is false, so it takes the same path as
// a number or an object.
std::string StringMember(const Poco::JSON::Object& object, const std::string& name) {
  try {
    const Poco::Dynamic::Var value = object.get(name);
    return value.isString() ? value.extract<std::string>() : std::string();
  } catch (const Poco::Exception&) {
    return {};
  }
}

// Text such as "5" and a fraction such as 1.5 are not integers and give 0. An unsigned value too
// large for int64 makes convert throw, which also ends as 0.
std::int64_t IntegerMember(const Poco::JSON::Object& object, const std::string& name) {
  try {
    const Poco::Dynamic::Var value = object.get(name);
    if (value.isEmpty() || !value.isInteger()) return 0;
    return value.convert<std::int64_t>();
  } catch (const Poco::Exception&) {
    return 0;
  }
}

}  // namespace

// The file name is fixed, so all packages in one folder share one record: "d/AInst.exe" and
// "d/BInst.exe" both give "d/installer.resume.json".
std::u16string GetResumeStatePath(const std::u16string& packagePath) {
  const std::size_t slash = packagePath.find_last_of(u"\\/");
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : packagePath.substr(0, slash + 1);
  return folder + u"installer.resume.json";
}

// Fragments (0, 100, "aa"), (1, 0, "bb"), (2, 50, "cc") give "0:100:aa;2:50:cc;". The order
// counts: the same fragments listed differently give another text.
std::string BuildFragmentSignature(const std::vector<FragmentInfo>& fragments) {
  std::string text;
  for (const FragmentInfo& fragment : fragments) {
    if (fragment.size <= 0) continue;
    text += std::to_string(fragment.index) + ":" + std::to_string(fragment.size) + ":" + fragment.hash + ";";
  }
  return text;
}

// True means only that an object was parsed; its members may still be empty or 0, so the caller
// has to compare them before relying on them.
bool ReadResumeState(const std::u16string& packagePath, ResumeState& state) {
  FILE* file = _wfopen(GetResumeStatePath(packagePath).c_str(), u"rb");
  if (file == nullptr) return false;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  if (text.empty()) return false;
  try {
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var parsed = parser.parse(text);
    // Valid JSON of another kind, such as an array, is turned away here before extract would throw
    // on it.
    if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return false;
    const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
    if (object.isNull()) return false;
    state.version = StringMember(*object, "version");
    state.hash = StringMember(*object, "hash");
    state.metaUrl = StringMember(*object, "metaUrl");
    state.downloadUrl = StringMember(*object, "downloadUrl");
    state.totalSize = IntegerMember(*object, "totalSize");
    state.downloadedSize = IntegerMember(*object, "downloadedSize");
    state.fragmentSignature = StringMember(*object, "fragmentSignature");
  } catch (const Poco::Exception&) {
    return false;
  }
  return true;
}

bool WriteResumeState(const std::u16string& packagePath, const ResumeState& state) {
  Poco::JSON::Object object;
  object.set("version", state.version);
  object.set("hash", state.hash);
  object.set("metaUrl", state.metaUrl);
  object.set("downloadUrl", state.downloadUrl);
  object.set("totalSize", state.totalSize);
  object.set("downloadedSize", state.downloadedSize);
  object.set("fragmentSignature", state.fragmentSignature);
  std::ostringstream out;
  object.stringify(out);
  const std::string text = out.str();
  // Written beside and moved into place: a run cut off mid-write keeps the
  // state before.
  const std::u16string path = GetResumeStatePath(packagePath);
  const std::u16string working = path + u".tmp";
  FILE* file = _wfopen(working.c_str(), u"wb");
  if (file == nullptr) return false;
  // The flush pushes buffered bytes out now, so a full disk shows up before the old record is
  // replaced.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  // fclose stands first so that it runs even after a failed write, and the file is closed before
  // it is moved or deleted. The move is reached only when each earlier step succeeded.
  if (std::fclose(file) != 0 || !written || !MoveFileExW(working.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(working.c_str());
    return false;
  }
  return true;
}

void ClearResumeState(const std::u16string& packagePath) {
  const std::u16string path = GetResumeStatePath(packagePath);
  if (!DeleteFileW(path.c_str())) {
    // The error code is read before anything else can change it.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      LogError("Failed to clear resume state after successful download: " + Utf16ToUtf8(path));
    }
  }
}
