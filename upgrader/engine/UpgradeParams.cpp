/*
 * Loads the JSON parameters file named on the command line into the members, then copies them into
 * the shared UpgradeConfig. The constructor already runs ParseCommandLine; InitUpgradeConfig is a
 * separate, later step and uses whatever the members hold by then. The Read helpers let a missing
 * key keep the member's current value, while a present but unusable one is replaced by a fallback.
 */
#include "upgrader/engine/UpgradeParams.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <cwctype>
#include <iostream>
#include <sstream>
#include <vector>

#include "Platform/Shell/CommandLineToArgv.h"
#include "Platform/Win32/FormatMessage.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/BrandName.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/ParamsFile.h"
#include "upgrader/engine/ProtectedPassword.h"

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Object;

// Strings, numbers and booleans are converted to text, so a JSON 5 becomes "5". Null, an object,
// an array or a failed conversion ends at the fallback on the last line.
void ReadText(const Object& root, const char* key, std::u16string& value, const char16_t* fallback) {
  if (!root.has(key)) return;
  const Var v = root.get(key);
  try {
    if (!v.isEmpty() && (v.isString() || v.isNumeric() || v.isBoolean())) {
      value = Utf8ToUtf16(v.convert<std::string>());
      return;
    }
  } catch (const Poco::Exception&) {
  }
  value = fallback;
}

// Numbers given as text are taken too: "5" gives 5, while "abc" makes Poco throw and so gives the
// fallback.
void ReadInt(const Object& root, const char* key, std::int32_t& value, std::int32_t fallback) {
  if (!root.has(key)) return;
  const Var v = root.get(key);
  try {
    if (!v.isEmpty() && (v.isString() || v.isNumeric() || v.isBoolean())) {
      value = v.convert<std::int32_t>();
      return;
    }
  } catch (const Poco::Exception&) {
  }
  value = fallback;
}

void ReadBool(const Object& root, const char* key, bool& value, bool fallback) {
  if (!root.has(key)) return;
  const Var v = root.get(key);
  try {
    if (!v.isEmpty() && (v.isString() || v.isNumeric() || v.isBoolean())) {
      value = v.convert<bool>();
      return;
    }
  } catch (const Poco::Exception&) {
  }
  value = fallback;
}

}  // namespace

// Any other word, the empty one included, gives 0: "Install_Only" is 2, but "install" is 0.
std::int32_t OperationCode(const std::u16string& operation) {
  std::u16string lower = operation;
  for (char16_t& unit : lower) unit = static_cast<char16_t>(std::towlower(static_cast<wint_t>(unit)));
  if (lower == u"download_only") return 1;
  if (lower == u"install_only") return 2;
  return 0;
}

UpgradeParams::UpgradeParams(const std::u16string& commandLine) { ParseCommandLine(commandLine); }

bool UpgradeParams::ParseCommandLine(const std::u16string& commandLine) {
  problem = "no parameters file is named";
  // CommandLineToArgvW is documented to return the running program's own path for an empty text,
  // which would then be taken for the parameters file.
  if (commandLine.empty()) return false;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
  if (!argv) return false;
  // Only the first argument counts. It is copied into a string of its own because LocalFree
  // releases the argument texts together with the array.
  const std::u16string file = count > 0 ? argv[0] : u"";
  LocalFree(argv);
  if (file.empty()) return false;
  std::cout << "params : " << Utf16ToUtf8(file) << std::endl;

  std::string text;
  ParamsFileIdentity identity;
  const ParamsFileResult read = ReadParamsFile(file, text, identity);
  // Set before parsing, so the failures further down return with this text still in place; only
  // the successful end clears it.
  problem = ParamsFileProblem(read);
  if (read != ParamsFileResult::Read) return false;
  try {
    Poco::JSON::Parser parser;
    const Var parsed = parser.parse(text);
    // Throws when the root is not an object, for instance an array; the handlers below then return
    // false before the file is deleted or a member changed.
    const Object::Ptr root = parsed.extract<Object::Ptr>();
    if (root.isNull()) return false;
    // Parameters: the file is ours, and its credentials leave the disk now.
    DeleteParamsFile(file, identity);
    ReadBool(*root, "isUpdater", isUpdater, false);
    ReadText(*root, "brand", brand, u"unknown");
    // Applied even when the key is absent, so the stored brand is in each case a result of
    // SafeBrand.
    brand = SafeBrand(brand);
    ReadInt(*root, "lang", lang, 0);
    ReadText(*root, "path", path, u"");
    ReadText(*root, "proxyserver", proxyserver, u"");
    ReadText(*root, "proxyid", proxyid, u"");
    // The protected form lives only in this local; the member receives the opened password.
    std::u16string protectedPassword;
    ReadText(*root, "proxypass", protectedPassword, u"");
    proxypass = OpenProtectedPassword(protectedPassword);
    ReadText(*root, "downloadinfourl", downloadinfourl, u"");
    if (root->has("downloadinfobackupurl")) {
      // Cleared as soon as the key is present, so a value that is not an array, or an empty array,
      // leaves the text empty rather than at its earlier value.
      downloadinfobackupurl.clear();
      const Var backups = root->get("downloadinfobackupurl");
      if (backups.type() == typeid(Poco::JSON::Array::Ptr)) {
        const auto array = backups.extract<Poco::JSON::Array::Ptr>();
        if (!array.isNull() && array->size() > 0) {
          std::ostringstream out;
          // Indent 0 keeps the array on one line, such as ["a","b"].
          Poco::JSON::Stringifier::stringify(*array, out, 0, -1);
          downloadinfobackupurl = Utf8ToUtf16(out.str());
        }
      }
    }
    ReadText(*root, "downloadUrl", downloadUrl, u"");
    ReadText(*root, "version", version, u"");
    ReadText(*root, "operation", operation, u"full");
    ReadInt(*root, "speedLimitKBps", speedLimitKBps, -1);
  } catch (const Poco::Exception&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  problem.clear();
  return true;
}

void UpgradeParams::InitUpgradeConfig() const {
  UpgradeConfig& config = UpgradeConfig::Instance();
  config.productRegKey = u"Unimo";
  config.installDirValueName = u"SOFTWARE\\KelmoMobile\\TavvoKelmo";
  config.versionValueName = u"Version";
  config.productExeName = u"KELMO.exe";
  config.brand = brand;
  // An empty member does not overwrite what the configuration already holds. That goes for the two
  // info addresses and the version; downloadUrl below is copied even when empty.
  if (!downloadinfourl.empty()) config.downloadinfourl = Utf16ToUtf8(downloadinfourl);
  if (!downloadinfobackupurl.empty()) config.downloadinfobackupurl = Utf16ToUtf8(downloadinfobackupurl);
  if (!version.empty()) config.version = version;
  config.registryRoot = HKEY_CURRENT_USER;
  config.isUpdater = isUpdater;
  config.lang = lang;
  config.downloadUrl = WideToUtf8(downloadUrl);
  // The three proxy values go together: without a server, the id and password are not copied
  // either.
  if (!proxyserver.empty()) {
    config.proxyserver = proxyserver;
    config.proxyid = proxyid;
    config.proxypass = proxypass;
  }
  config.operation = OperationCode(operation);
  config.manifestEntropy = UpgradeConfig::LoadManifestEntropy();
  config.speedLimitKBps = speedLimitKBps;
  // The limit is stored as given; 0 and negative values, such as the initial -1, are both logged
  // as unlimited.
  if (speedLimitKBps <= 0) {
    LogInfo("Download speed limit: disabled (unlimited)");
  } else {
    LogInfo("Download speed limit: " + std::to_string(speedLimitKBps) + " KB/s");
  }
  LogInfo("InitUpgradeConfig: Completed successfully");
}
