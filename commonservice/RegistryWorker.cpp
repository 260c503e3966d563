/*
 * Writes and deletes registry values and keys as JSON requests ask, once the target has passed a
 * fixed allow-list. A request is first read whole into a record, then checked by root, path, value
 * name and method, and only then does the switch reach the registry. The outcome goes into the
 * response and is returned as well, so both carry the same status.
 */
#include "commonservice/RegistryWorker.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commonservice/RequestNumbers.h"

namespace {

// Changes only the letters A to Z; other bytes stay as they are, so names outside ASCII must match
// in their own case.
std::string Lowered(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool PathMatches(const std::string& path, const RegistryAllowRule& rule) {
  if (rule.match == RegistryPathMatch::Exact) return path == rule.path;
  // A prefix ends at a key boundary: "...\tavvo cloudx" is another key.
  if (path.compare(0, rule.path.size(), rule.path) != 0) return false;
  // Once the prefix has matched, a path of another length is a longer one, so the index is in
  // range. For the 20 characters of "software\tavvo cloud", a key below it has its backslash at
  // index 20.
  return path.size() == rule.path.size() || path[rule.path.size()] == '\\';
}

// The key is opened with the right to set values, which is what deleting one needs, and the handle
// is closed whether or not the deletion worked.
INT32 DeleteValue(HKEY root, const std::string& subKey, const std::string& valueName) {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_SET_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return 0;  // nothing to delete
  if (opened != ERROR_SUCCESS) return opened;
  const LSTATUS deleted = RegDeleteValueA(key, valueName.c_str());
  RegCloseKey(key);
  return deleted;
}

// A key is deleted through its parent, so the path is split in two. Trailing backslashes go first,
// since otherwise the part after the last one would be empty.
INT32 DeleteKey(HKEY root, std::string subKey) {
  while (!subKey.empty() && subKey.back() == '\\') subKey.pop_back();
  // "software\tavvo cloud\probe" gives the parent "software\tavvo cloud" and the name "probe".
  // Without a backslash the parent is empty, which opens the root itself.
  const std::size_t slash = subKey.rfind('\\');
  const std::string parent = slash == std::string::npos ? std::string() : subKey.substr(0, slash);
  const std::string name = slash == std::string::npos ? subKey : subKey.substr(slash + 1);
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(root, parent.c_str(), 0, KEY_SET_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return 0;
  if (opened != ERROR_SUCCESS) return opened;
  // Removes the key with everything below it. A key that is already gone counts as success, just
  // as a missing parent does above.
  LSTATUS deleted = SHDeleteKeyA(key, name.c_str());
  if (deleted == ERROR_FILE_NOT_FOUND) deleted = ERROR_SUCCESS;
  RegCloseKey(key);
  return deleted;
}

}  // namespace

void ReadRegistryRequest(const nlohmann::json& request, RegistryRequest& out) {
  out.protocolType = ReadRequestNumber(request.at("protocolType"), false);
  out.method = ReadRequestNumber(request.at("method"), true);
  const INT32 hkey = ReadRequestNumber(request.at("hkey"), true);
  // -2147483646 has the bits 0x80000002 and, sign-extended to 64 bits, equals HKEY_LOCAL_MACHINE.
  // A plain 2 only gets bit 31 set, the upper half stays zero, and it equals no predefined key.
  out.hkey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(hkey)) | ULONG_PTR{0x80000000u});
  out.subKey = request.at("subKey").get<std::string>();
  out.keyName = request.at("keyName").get<std::string>();
  out.stringValue = request.at("stringValue").get<std::string>();
  out.dwValue = ReadRequestNumber(request.at("dwValue"), true);
}

std::string GetRegistryRootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_USERS) return "HKEY_USERS";
  if (root == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
  return fmt::format("HKEY_{:p}", static_cast<const void*>(root));
}

// Paths must be in lower case here, because IsAllowed lowers only the request's path; a row with a
// capital letter would never match. The exact row ends in a backslash, so a request for it must
// end in one too.
E6A3F9B2D8C5E7A4::E6A3F9B2D8C5E7A4()
    : m_allowList{
          {HKEY_LOCAL_MACHINE, "software\\tavvo cloud", RegistryPathMatch::Prefix, std::nullopt},
          {HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\currentversion\\explorer\\driveicons",
           RegistryPathMatch::Prefix, std::nullopt},
          {HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\control\\session manager\\i/o system\\",
           RegistryPathMatch::Exact, std::string("IoBlockLegacyFsFilters")},
          {HKEY_CLASSES_ROOT, ".orblock", RegistryPathMatch::Prefix, std::nullopt},
          {HKEY_CLASSES_ROOT, "quilletencryptionfile", RegistryPathMatch::Prefix, std::nullopt},
      } {}

bool E6A3F9B2D8C5E7A4::IsAllowed(HKEY root, const std::string& subKey, const std::string& valueName,
                                  INT32 method) const {
  if (root == HKEY_CURRENT_USER) return false;
  const std::string path = Lowered(subKey);
  if (root != HKEY_CLASSES_ROOT && root != HKEY_LOCAL_MACHINE && root != HKEY_USERS && root != HKEY_CURRENT_CONFIG)
    return false;
  // A row that does not fit only passes the search on, and running out of rows means refusal.
  // HKEY_USERS and HKEY_CURRENT_CONFIG get past the root test but have no row, so they end there.
  for (const RegistryAllowRule& rule : m_allowList) {
    if (rule.root != root || !PathMatches(path, rule)) continue;
    // A row without a value name lets every method number through, even an unknown one, which the
    // switch in Run then answers with 18020.
    if (!rule.valueName) return true;
    // A row for one value allows setting or deleting that value, never the
    // deletion of its key with every other value in it.
    const bool onValue = method == kSetString || method == kSetDword || method == kDeleteValue;
    if (onValue && *rule.valueName == valueName) return true;
  }
  return false;
}

INT32 E6A3F9B2D8C5E7A4::Run(const nlohmann::json& json, CommonServiceResponse& response) {
  RegistryRequest request;
  ReadRegistryRequest(json, request);
  // Must come before the switch, whose calls use the request's root and path as they are.
  if (!IsAllowed(request.hkey, request.subKey, request.keyName, request.method)) {
    response.status = ERROR_ACCESS_DENIED;
    response.errorMsg = fmt::format("This registry path cannot be modified: {} ({})", GetRegistryRootName(request.hkey),
                                    request.subKey);
    return response.status;
  }
  switch (request.method) {
    // The size of a REG_SZ value includes its NUL, so "x" is stored as two bytes. RegSetKeyValueA
    // creates the key when it does not exist yet.
    case kSetString:
      response.status = RegSetKeyValueA(request.hkey, request.subKey.c_str(), request.keyName.c_str(), REG_SZ,
                                        request.stringValue.c_str(),
                                        static_cast<DWORD>(request.stringValue.size() + 1));
      if (response.status != 0) response.errorMsg = "RegSetKeyValue REG_SZ fail";
      break;
    case kSetDword:
      response.status = RegSetKeyValueA(request.hkey, request.subKey.c_str(), request.keyName.c_str(), REG_DWORD,
                                        &request.dwValue, sizeof request.dwValue);
      if (response.status != 0) response.errorMsg = "RegSetKeyValue REG_DWORD fail";
      break;
    case kDeleteValue:
      response.status = DeleteValue(request.hkey, request.subKey, request.keyName);
      break;
    case kDeleteKey:
      response.status = DeleteKey(request.hkey, request.subKey);
      break;
    default:
      response.status = 18020;
      response.errorMsg = "Invalid registry handle request method";
      break;
  }
  return response.status;
}
