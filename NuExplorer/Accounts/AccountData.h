// The plain record of one signed-in account, passed between the accounts
// store, the account objects, the account manager and the dialogs.
#pragma once

#include "Platform/MFC/CString.h"

class CAccountData {
 public:
  CString m_strUniqueKey;
  int m_nType = 0;  // cloud type: 10 the consumer storage service, 50 the company drive
  CString m_strLoginId;
  CString m_strName;
  CString m_strNickname;  // not stored
  CString m_strEmail;
  CString m_strProfile;
  CString m_strPicture;
  CString m_strRefreshToken;
  CString m_strIdToken;
  CString m_strAccessToken;
  CString m_strDriveLetter;    // kept in the account's settings file
  CString m_strDriveName;      // kept in the account's settings file
  CString m_strLastLoginTime;  // decimal milliseconds since 1970-01-01 UTC
  CString m_strCookie;
  int m_bAutoLogin = 0;
  int m_bLoginWithoutPassword = 0;  // not stored
  CString m_strCountryCode;
  CString m_strPhoneNumber;
  CString m_strDomainId;
  CString m_strTenantId;
  CString m_strLoginMode;
  CString m_strSuccessLoginUrl;
};
