// Records and enumerations of the embedded web view shared by its settings,
// controllers and cores.
#pragma once

#include <cstdint>
#include <string>

namespace WebViewAPI {

// Events a controller reports to its core as a JSON message.
enum WebMessageType : int32_t {
  LOAD_END = 0,
  LOAD_ERROR = 1,
  JS_ALERT = 2,
  JS_CONFIRM = 3,
  POPUP_WINDOW = 4,
  WINDOW_TITLE_CHANGED = 5,
  JS_OUTPUT = 6,
  LOAD_START = 7,
  BEFORE_RESOURCE_LOAD = 8,
};

// The login component's log levels.
enum LOG_LEVEL : int32_t {
  LOG_FATAL = 0,
  LOG_ERROR = 3,
  LOG_WARNING = 4,
  LOG_INFO = 5,
  LOG_DEBUG = 7,
};

using LogCallback = void (*)(LOG_LEVEL level, const char16_t* text);

struct WebProxyInfo {
  bool bUseSocks = false;
  bool bUseHttp = false;  // wins over bUseSocks
  std::u16string strAddress;
  std::u16string strPort;
  std::u16string strUserName;
  std::u16string strPassword;
};

struct WebSettingInfo {
  bool bDevTools = false;
  std::u16string strUserAgent;
  std::u16string strLanguage;
  bool bDetectScaleChanges = false;
  bool bInPrivate = false;
  float fRasterizationScale = 1.0f;
  std::u16string strVirtualHost;
};

}  // namespace WebViewAPI
