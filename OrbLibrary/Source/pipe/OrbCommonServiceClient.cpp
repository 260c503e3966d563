/*
 * Changes registry values and keys either directly or, when the process lacks the rights, by
 * asking a service over a named pipe. A request travels as a CommonServiceRequest through
 * BuildRequestJson and RequestText to SendToService, which holds m_serviceLock for the exchange
 * and lets ReplySucceeded judge the answer. The pipe key is settled in the constructor, so an
 * override has to be set before a client is created. The override is shared by the whole process
 * and has its own lock.
 */
#include "pipe/OrbCommonServiceClient.h"

#include <json/json.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "OrbCommon/Registry.h"
#include "OrbCommon/CStringUtil.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace {

constexpr char16_t kServicePipe[] = u"OrbCommonService";
constexpr char kDefaultPipeKey[] = "Qz7!mKp2#Rt9xLw$";
// Beside the trust settings, where no request of a client may write.
constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Common Service";
constexpr char16_t kPipeKeyValue[] = u"CommonServicePipeKey";

std::mutex g_keyLock;
CStringA g_keyOverride;

// The lengths are the AES key sizes in bytes, so 16 characters pass and 17 do not. A byte of a
// non-ASCII character fails whether char is signed (below 0x20) or unsigned (above 0x7E).
bool IsUsableKey(const CStringA& key) {
  const int n = key.GetLength();
  if (n != 16 && n != 24 && n != 32) return false;
  for (int i = 0; i < n; ++i)
    if (key[i] < 0x20 || key[i] > 0x7E) return false;
  return true;
}

// Whether the reply (JSON, then a NUL) says status 0.
bool ReplySucceeded(const BYTE* reply, UINT32 length) {
  const char* text = reinterpret_cast<const char*>(reply);
  const char* end = text + length;
  // Parsing stops before the first NUL; a reply without one is parsed over its full length.
  if (const void* nul = std::memchr(text, '\0', length)) end = static_cast<const char*>(nul);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value json;
  if (!reader->parse(text, end, &json, nullptr) || !json.isObject()) return false;
  const Json::Value& status = json["status"];
  // A missing status reads as null and a quoted "0" is a string; neither is integral, so both
  // count as failure.
  return status.isIntegral() && status.asLargestInt() == 0;
}

std::u16string Wide(const CString& s) { return std::u16string(s.GetString(), static_cast<std::size_t>(s.GetLength())); }

std::string Utf8(const CString& s) {
  CStringA a = OrbCommon::WideToUtf8(s);
  return std::string(a.GetString(), static_cast<std::size_t>(a.GetLength()));
}

}  // namespace

CStringA OrbCommonServiceClient::GetPipeKey() {
  {
    std::lock_guard<std::mutex> guard(g_keyLock);
    if (!g_keyOverride.IsEmpty()) return g_keyOverride;
  }
  // The lock is already released here, so a registry read never holds up SetPipeKey.
  const CString stored = OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kSettingsKey, kPipeKeyValue, CString());
  const CStringA key = OrbCommon::WideToUtf8(stored);
  return IsUsableKey(key) ? key : CStringA(kDefaultPipeKey);
}

// Clients that already exist keep the key they were constructed with.
void OrbCommonServiceClient::SetPipeKey(CStringA key) {
  std::lock_guard<std::mutex> guard(g_keyLock);
  g_keyOverride = key;
}

OrbCommonServiceClient::OrbCommonServiceClient(CString sessionName)
    : m_replyTimeoutMs(1000), m_serviceLock(CString()) {
  auto enDecrypter = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(GetPipeKey().GetString());
  Connect(kServicePipe, Wide(sessionName), 0, enDecrypter);
}

OrbCommonServiceClient::~OrbCommonServiceClient() = default;

// All fields are sent whatever the method; those a caller leaves alone go out as empty texts or 0.
Json::Value OrbCommonServiceClient::BuildRequestJson(const CommonServiceRequest& record) {
  Json::Value request(Json::objectValue);
  request["protocolType"] = kRegistryRequest;
  request["method"] = record.method;
  // The low 32 bits go out as a signed number: HKEY_LOCAL_MACHINE, 0x80000002, becomes
  // -2147483646.
  request["hkey"] = static_cast<Json::Int>(static_cast<INT32>(reinterpret_cast<ULONG_PTR>(record.hkey) & 0xFFFFFFFFu));
  request["subKey"] = record.subKey;
  request["keyName"] = record.keyName;
  request["stringValue"] = record.stringValue;
  request["dwValue"] = static_cast<Json::UInt>(record.dwValue);
  return request;
}

std::string OrbCommonServiceClient::RequestText(const Json::Value& request) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, request);
}

int OrbCommonServiceClient::SendToService(const std::string& text, CStringA* answer) {
  // Held until the reply has been judged, so requests from several threads go through this client
  // one at a time.
  OrbCommon::CLockGuard guard(&m_serviceLock);
  BYTE* reply = nullptr;
  UINT32 replyLength = 0;
  // The text and its NUL.
  const UINT32 result = Transact(reinterpret_cast<const BYTE*>(text.c_str()), static_cast<UINT32>(text.size() + 1),
                                 &reply, &replyLength, m_replyTimeoutMs);
  if (result != 0) return 0;
  // A refusal or an error of the service, or a reply it cannot have sent, is no success.
  const bool succeeded = reply && ReplySucceeded(reply, replyLength);
  // On failure the caller's `answer` is left untouched.
  if (succeeded && answer) *answer = CStringA(reinterpret_cast<const char*>(reply), static_cast<int>(replyLength));
  ::operator delete(reply);
  return succeeded ? 1 : 0;
}

int OrbCommonServiceClient::SetRegistryString(HKEY hive, CString subKey, CString valueName, CString text) {
  // The marker stands in for a missing value, so that setting an empty text still creates the
  // value instead of being taken as already done.
  const CString current = OrbCommon::RegQueryString(hive, subKey, valueName, CString(u"_ERROR_DEFAULT_VALUE_"));
  if (current == text) return 1;
  // Only the two machine-wide hives need the service; for others, such as HKEY_CURRENT_USER, the
  // local result is final even without administrator rights.
  if (OrbCommon::IsAdministrator() || (hive != HKEY_CLASSES_ROOT && hive != HKEY_LOCAL_MACHINE))
    return OrbCommon::RegWriteString(hive, subKey, valueName, text) ? 1 : 0;
  CommonServiceRequest record;
  record.method = kSetString;
  record.hkey = hive;
  record.subKey = Utf8(subKey);
  record.keyName = Utf8(valueName);
  record.stringValue = Utf8(text);
  return SendToService(RequestText(BuildRequestJson(record)), nullptr);
}

int OrbCommonServiceClient::ResetRegistryDword(CString subKey, CString valueName) {
  // The default has all bits set, so a missing value masks to 0xFFFFFFFF, not 0, and is written as
  // 0 below.
  const std::uint64_t current = OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, subKey, valueName, ~std::uint64_t{0});
  if ((current & 0xFFFFFFFFu) == 0) return 1;
  if (OrbCommon::IsAdministrator())
    return OrbCommon::RegWriteDword(HKEY_LOCAL_MACHINE, subKey, valueName, 0, false) ? 1 : 0;
  // dwValue keeps its initial 0, which is the value to be written.
  CommonServiceRequest record;
  record.method = kSetDword;
  record.hkey = HKEY_LOCAL_MACHINE;
  record.subKey = Utf8(subKey);
  record.keyName = Utf8(valueName);
  return SendToService(RequestText(BuildRequestJson(record)), nullptr);
}

int OrbCommonServiceClient::DeleteRegistryKey(CString keyPath) {
  CString trimmed = keyPath;
  while (!trimmed.IsEmpty() && trimmed[trimmed.GetLength() - 1] == u'\\') trimmed.Truncate(trimmed.GetLength() - 1);
  // An empty path names the hive itself.
  if (trimmed.IsEmpty()) return 0;
  if (OrbCommon::IsAdministrator()) {
    // "A\B\" was trimmed to "A\B" and splits into parent "A" and name "B". A path without a
    // backslash gets an empty parent, which opens the hive itself. The trimming also ensures that
    // the name is never empty.
    const int slash = trimmed.ReverseFind(u'\\');
    const CString parent = slash < 0 ? CString() : trimmed.Left(slash);
    const CString name = slash < 0 ? trimmed : trimmed.Mid(slash + 1);
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent.GetString(), 0, KEY_SET_VALUE, &key);
    // With the parent missing the key cannot exist either, so the deletion counts as done.
    if (opened == ERROR_FILE_NOT_FOUND) return 1;
    if (opened != ERROR_SUCCESS) return 0;
    // Removes the key together with its subkeys and values.
    const LSTATUS deleted = SHDeleteKeyW(key, name.GetString());
    RegCloseKey(key);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND ? 1 : 0;
  }
  CommonServiceRequest record;
  record.method = kDeleteKey;
  record.hkey = HKEY_LOCAL_MACHINE;
  record.subKey = Utf8(keyPath);
  return SendToService(RequestText(BuildRequestJson(record)), nullptr);
}

// Works on the current user's own hive, so neither the administrator check nor the service is
// involved. A missing key counts as success, while a missing value gives 0.
int OrbCommonServiceClient::DeleteUserRegistryValue(CString subKey, CString valueName) {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, subKey.GetString(), 0, KEY_SET_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return 1;
  if (opened != ERROR_SUCCESS) return 0;
  const LSTATUS deleted = RegDeleteValueW(key, valueName.GetString());
  RegCloseKey(key);
  return deleted == ERROR_SUCCESS ? 1 : 0;
}

CStringA OrbCommonServiceClient::Query() {
  Json::Value request(Json::objectValue);
  request["protocolType"] = kMinifilterList;
  CStringA answer;
  if (!SendToService(RequestText(request), &answer)) return CStringA();
  return answer;
}
