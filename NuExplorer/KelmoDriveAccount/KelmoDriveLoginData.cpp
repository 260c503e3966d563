// The account's record from the end of a sign-in, and the user announced
// to the log and usage services.
#include <chrono>
#include <string>

#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/LoginTextParsing.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/Logging/TesselLoggerForOrbLog.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Text/CodePage.h"

void CKelmoDriveAccount::_SaveKelmoDriveAccountData(const CString& successUrl, const CString& loginMode,
                                                    const CString& phoneNumber, const CString& countryCode) {
  // The mode text decides what is kept further down: with "phone" the number and country code are
  // stored, with anything else both are cleared, so details of an earlier phone sign-in do not
  // stay in the record.
  const bool phone = loginMode == CString(u"phone");
  CString email, userIdNo, domainId, tenantId;
  // Nothing has been written to the record yet when parsing fails, so an address without a query
  // leaves the previous data whole.
  if (!ParseLoginResultUrl(successUrl, email, userIdNo, domainId, tenantId)) {
    OrbLogger(u"KelmoDriveLogin").Error("Login Failed - Get account data from URL failed");
    return;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  CAccountData& data = m_AccountData;
  data.m_strEmail = email;
  data.m_strLoginId = userIdNo;
  // The key equals the login id. CompleteLogin compares it to recognise the account that is
  // already active, and Logout deletes the stored data by it.
  data.m_strUniqueKey = userIdNo;
  data.m_strPicture.Empty();
  data.m_strProfile.Empty();
  // Milliseconds since the Unix epoch as decimal text, so one second past the epoch would be
  // stored as "1000".
  data.m_strLastLoginTime = CString(Platform::Utf8ToUtf16(std::to_string(now.count())).c_str());
  data.m_strCountryCode = phone ? countryCode : CString();
  data.m_strPhoneNumber = phone ? phoneNumber : CString();
  data.m_strDomainId = domainId;
  data.m_strTenantId = tenantId;
  data.m_strLoginMode = loginMode;
  data.m_strSuccessLoginUrl = successUrl;
}

void CKelmoDriveAccount::SaveLoginData(const CString& successUrl, const CString& loginMode, const CString& phoneNumber,
                                       const CString& countryCode) {
  // The record has to be filled first, because the user id given to the logger is read back from
  // it.
  _SaveKelmoDriveAccountData(successUrl, loginMode, phoneNumber, countryCode);
  GetAppLogger().setUserId(Platform::Utf16ToUtf8(m_AccountData.m_strLoginId.View()));
  COrbLOGManager::GetInstance().SubmitEvent("login", "login", "login");
}
