// Records the login component exchanges with its host through its C
// interface. Plain C layout; every string is a NUL-terminated UTF-16 text
// owned by the host.
#pragma once

#include <cstdint>

#include "Platform/Win32/Types.h"

extern "C" {

// Log levels of the component; the web-view wrapper uses the same numbers.
enum SUNVEY_LOG_LEVEL : int32_t {
  SUNVEY_LOG_FATAL = 0,
  SUNVEY_LOG_ERROR = 3,
  SUNVEY_LOG_WARNING = 4,
  SUNVEY_LOG_INFO = 5,
  SUNVEY_LOG_DEBUG = 7,
};

// The application information (initAppInfo).
struct InitBaseInfo {
  int32_t language;     // 0 en-US, 1 Korean, 2 zh-CN, 3 zh-TW, 4 Japanese; others count as 0
  int32_t ServiceName;  // service edition 0..4
  int32_t ServiceMode;  // server environment 0..3
  const char16_t* ServiceCode;
  const char16_t* DeviceId;
  const char16_t* MacAddress;
  const char16_t* AppVersion;
  const char16_t* UserAgent;
  const char16_t* timeZone;
  bool ChildWindow;  // informational; the window style follows hParentWnd
  HWND hParentWnd;
  bool ShowDevTools;
  const char16_t* IconPath;
  const char16_t* UserDataFolder;
  bool WriteLogSelf;
  bool UseSysDpi;
  bool InPrivate;
  float DpiScale;
  uint32_t uButtonColor;
  bool bShowTitle;
  const char16_t* WindowTitle;
  bool IsLayerStyle;
  bool ShowKeepLogin;
  bool ShowTerms;
  int32_t PopupStyle;
};

// Proxy and time-outs (initNetInfo).
struct NetInfo {
  bool bUseSocks5Proxy;
  bool bUseHttpProxy;  // ignored when bUseSocks5Proxy is set
  const char16_t* strHost;
  const char16_t* strPort;
  const char16_t* strUserName;
  const char16_t* strPassword;
  int32_t iNetTimeOut;         // whole transfer, seconds
  int32_t iNetConnectTimeOut;  // connect, seconds
};

// The host callback table (initEventCallbackBase). Any entry may be null.
struct EventCallbackBase {
  void (*NotifyCloseLoginPannel)();
  void (*OnLoginSuccess)(const char16_t* successUrl, const char16_t* cookie, const char16_t* loginMode,
                         const char16_t* loginId, const char16_t* countryCode, bool keepLogin);
  void (*OnLogout)();
  void (*ShowMessage)(const char16_t* title, const char16_t* message);
  void (*WriteLog)(SUNVEY_LOG_LEVEL level, const char16_t* text);
  void (*OnRefreshCookieError)(const char16_t* errorText);
  void (*OnGuestPageClose)();
  void (*OnHotKey)(uint32_t message, uint32_t key, uint32_t keyData);
  void (*OnResizeRequest)(int32_t extraWidth, int32_t extraHeight);
};

// The last successful login (initLastLoginInfo).
struct LastSuccessInfo {
  const char16_t* LastLoginEmail;
  const char16_t* LastLoginPhoneNumber;
  const char16_t* LastLoginCountryNumber;
  const char16_t* LastLoginMode;
  const char16_t* KelmoLoginIDList;
  bool IsAutoLogin;
  bool Reserved;  // stored, not read
  const char16_t* SuccessLoginUrl;
  const char16_t* Cookie;
  const char16_t* userIdNo;
  const char16_t* domainID;
};

// Guest login parameters (initParametersForGuestLogin).
struct GuestLoginInfo {
  const char16_t* m_resourceId;
  int64_t m_nTenantid;
  int64_t m_nCategory;
  int64_t m_nDomainid;
  int64_t m_nInstancecode;
  const char16_t* m_strUrl;
};

// External-browser login (externalWebLogin).
struct SSOLoginInfo {
  const char16_t* strRedirecturl;
  int32_t value;  // passed by the host, not read
};

}  // extern "C"
