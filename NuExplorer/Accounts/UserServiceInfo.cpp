/*
 * Turns the JSON reply into a plain record of flags and extensions, and hands that record out
 * under a mutex. Load runs the parser before it takes the lock, so a conversion that throws never
 * reaches m_data and readers do not wait for parsing. Each flag reader locks by itself, so two
 * calls in a row may answer from different loads; Get copies the whole record under one lock.
 */
#include "NuExplorer/Accounts/UserServiceInfo.h"

#include <json/json.h>

#include <utility>

namespace {

// Whether the member is an array holding that string (other elements are
// skipped).
bool ArrayHoldsString(const Json::Value& object, const char* member, const char* wanted) {
  if (!object.isMember(member)) return false;
  const Json::Value& array = object[member];
  if (!array.isArray()) return false;
  for (const Json::Value& element : array)
    if (element.isString() && element.asString() == wanted) return true;
  return false;
}

// Changes the 26 ASCII capitals and leaves other bytes alone, so UTF-8 text stays valid and the
// locale has no say: "EXE" becomes "exe".
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Starts from a default record, so a member the reply lacks reads false or empty, not what an
// earlier load said.
UserServiceInfoData Parse(const Json::Value& reply) {
  UserServiceInfoData d;
  if (reply.isMember("drive")) {
    const Json::Value& drive = reply["drive"];
    if (drive.isMember("isDriveAdministrator"))
      d.m_bDriveAdministrator = drive["isDriveAdministrator"].asBool();
  }
  if (reply.isMember("serviceFunction")) {
    const Json::Value& functions = reply["serviceFunction"];
    // The isBool test makes a number or string read false here, where asBool alone would take 1 as
    // true.
    d.m_bUsePrivateFolder = functions.isMember("usePrivateFolder") && functions["usePrivateFolder"].isBool() &&
                            functions["usePrivateFolder"].asBool();
    d.m_bMessageService = ArrayHoldsString(functions, "onServices", "message");
    d.m_bFunctionF056 = ArrayHoldsString(functions, "onFunctionCodes", "F056");
    d.m_bMailWebService = ArrayHoldsString(functions, "onServiceDetails", "mail_web");
  }
  if (!reply.isMember("domainSetting")) return d;
  const Json::Value& domain = reply["domainSetting"];
  if (domain.isMember("useFileRequest")) d.m_bUseFileRequest = domain["useFileRequest"].asBool();
  if (!domain.isMember("restrictedExtensions") || !domain["restrictedExtensions"].isArray()) return d;
  // asString also accepts numbers, booleans and null, so a 7 is kept as "7".
  for (const Json::Value& element : domain["restrictedExtensions"])
    d.m_RestrictedExtensions.insert(AsciiLower(element.asString()));
  return d;
}

}  // namespace

UserServiceInfo& UserServiceInfo::GetInstance() {
  static UserServiceInfo instance;
  return instance;
}

void UserServiceInfo::Load(const Json::Value& reply) {
  UserServiceInfoData fresh = Parse(reply);
  std::lock_guard<std::mutex> lock(m_lock);
  m_data = std::move(fresh);
}

bool UserServiceInfo::IsRestrictedExtension(const std::string& extension) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_data.m_RestrictedExtensions.count(extension) != 0;
}

UserServiceInfoData UserServiceInfo::Get() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_data;
}

#define KD_FLAG_READER(Name, member)                 \
  bool UserServiceInfo::Name() const {               \
    std::lock_guard<std::mutex> lock(m_lock);        \
    return m_data.member;                            \
  }
KD_FLAG_READER(UsePrivateFolder, m_bUsePrivateFolder)
KD_FLAG_READER(MessageService, m_bMessageService)
KD_FLAG_READER(MailWebService, m_bMailWebService)
KD_FLAG_READER(FunctionF056, m_bFunctionF056)
KD_FLAG_READER(DriveAdministrator, m_bDriveAdministrator)
KD_FLAG_READER(UseFileRequest, m_bUseFileRequest)
#undef KD_FLAG_READER

void UserServiceInfo::ClearUsePrivateFolder() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Holds until the next Load, which takes the flag from its reply again.
  m_data.m_bUsePrivateFolder = false;
}
