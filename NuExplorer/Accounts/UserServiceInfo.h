// The service functions that the signed-in user's company switched on and
// the file extensions it forbids, from the drive service's user-information
// reply. One record per process; a load is built aside and published whole,
// so readers on other threads never see a half-loaded record.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace Json {
class Value;
}

struct UserServiceInfoData {
  std::set<std::string> m_RestrictedExtensions;  // lower case
  bool m_bUsePrivateFolder = false;
  bool m_bMessageService = false;
  bool m_bMailWebService = false;
  bool m_bFunctionF056 = false;
  bool m_bDriveAdministrator = false;
  bool m_bUseFileRequest = false;
};

class UserServiceInfo {
 public:
  static UserServiceInfo& GetInstance();

  // Replaces the whole record with what the reply says. A value that the
  // JSON library cannot convert ("isDriveAdministrator" or "useFileRequest"
  // a string, array or object; an extension an array or object; a member
  // looked up in something that is no object) throws Json::LogicError and
  // leaves the previous record in place.
  void Load(const Json::Value& reply);

  // Callers pass the extension in lower case.
  bool IsRestrictedExtension(const std::string& extension) const;

  // A copy of the record as last published.
  UserServiceInfoData Get() const;
  bool UsePrivateFolder() const;
  bool MessageService() const;
  bool MailWebService() const;
  bool FunctionF056() const;
  bool DriveAdministrator() const;
  bool UseFileRequest() const;

  // The private folder turned out to be unavailable to the user.
  void ClearUsePrivateFolder();

 private:
  mutable std::mutex m_lock;
  UserServiceInfoData m_data;
};
