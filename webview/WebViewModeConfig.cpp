// The web view mode cache of a user-data folder and the DPI subfolder of
// its windowless browsers.
#include <string>

#include "Platform/Ini/Profile.h"
#include "Platform/Window/Dpi.h"
#include "webview/WebViewVisualController.h"

namespace WebViewAPI {

namespace {

bool EndsWithSeparator(const std::u16string& folder) {
  return !folder.empty() && (folder.back() == u'\\' || folder.back() == u'/');
}

// Leading blanks, a sign and the digits that follow; 0 without digits.
int DecimalValue(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  // The sign is consumed once, so "--5" stops at the second sign and yields 0.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Holding the value here keeps the long long from overflowing, however many digits follow.
    if (value > 0x7FFFFFFFLL) value = 0x80000000LL;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

// Gives each DPI awareness of the calling thread its own subfolder, so the result depends on the
// thread and its current context. "C:\data" under per-monitor V2 becomes
// "C:\data\per_monitor_aware_v2\". A context that matches none of the four ends in the last
// branch, and an empty folder stays empty.
std::u16string WebViewVisualController::ExtendUDFPath(const std::u16string& folder) {
  if (folder.empty()) return folder;
  std::u16string out = folder;
  if (!EndsWithSeparator(out)) out += u'\\';
  const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
  if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
    out += u"per_monitor_aware_v2\\";
  else if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_UNAWARE))
    out += u"unaware\\";
  else if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_SYSTEM_AWARE))
    out += u"system_aware\\";
  else if (AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
    out += u"per_monitor_aware\\";
  else
    out += u"unaware_gdiscaled\\";
  return out;
}

std::u16string WebViewVisualController::GetModeConfigPath(const std::u16string& folder) {
  if (folder.empty()) return u"";
  // Both separators are accepted, so a path from ExtendUDFPath, which ends in a backslash, does
  // not get a second one.
  return folder + (EndsWithSeparator(folder) ? u"" : u"\\") + u".webviewmode$cache";
}

bool WebViewVisualController::ReadModeConfig(const std::u16string& folder, const std::u16string& key, int& value) {
  if (folder.empty() || key.empty()) return false;
  char16_t buffer[64] = {};
  GetPrivateProfileStringW(u"config", key.c_str(), u"", buffer, 64, GetModeConfigPath(folder).c_str());
  const std::u16string text(buffer);
  // A missing file, section or key ends here through the empty default, with value left untouched.
  // Text without digits still counts as found and gives 0.
  if (text.empty()) return false;
  value = DecimalValue(text);
  return true;
}

bool WebViewVisualController::WriteModeConfig(const std::u16string& folder, const std::u16string& key,
                                              uint32_t value) {
  if (folder.empty() || key.empty()) return false;
  const std::string digits = std::to_string(value);
  // The digits are plain ASCII, so widening them one by one is a correct conversion to UTF-16.
  const std::u16string text(digits.begin(), digits.end());
  return WritePrivateProfileStringW(u"config", key.c_str(), text.c_str(), GetModeConfigPath(folder).c_str()) != 0;
}

}  // namespace WebViewAPI
