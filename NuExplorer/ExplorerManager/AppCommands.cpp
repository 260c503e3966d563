// A second start's command line: a login URI is parsed and handed to the
// main window.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "NuCommon/LoginURISchemeName.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/LoginURIScheme.h"
#include "OrbCommon/UrlText.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// Has to stand at the very start of the command line; anywhere else the command is ignored.
constexpr char16_t kUriSchemeSwitch[] = u"--uri-scheme";

// Empty parts are kept, so n separators give n + 1 parts: "a&&b" gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<CString> Split(const CString& text, char16_t separator) {
  std::vector<CString> parts;
  int start = 0;
  for (;;) {
    const int at = text.Find(separator, start);
    if (at < 0) {
      parts.push_back(text.Mid(start));
      return parts;
    }
    parts.push_back(text.Mid(start, at - start));
    start = at + 1;
  }
}

enum class Parsed { kNumber, kNoDigits, kTooBig };

// Leading white space, one sign, digits up to the first other character.
Parsed ParseResult(const CString& text, INT32& value) {
  // The value is written only for kNumber; otherwise the caller's variable keeps what it had. "
  // -12x" gives -12, while "-" alone gives kNoDigits.
  std::size_t i = 0;
  const std::u16string& s = text.Str();
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  long long number = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    digits = true;
    number = number * 10 + (s[i] - u'0');
    // Stopping here keeps the sum from overflowing on long input. One above INT_MAX is let through
    // because "-2147483648" is valid; the check after the sign is applied refuses the positive
    // 2147483648.
    if (number > static_cast<long long>(INT_MAX) + 1) return Parsed::kTooBig;
  }
  if (!digits) return Parsed::kNoDigits;
  if (negative) number = -number;
  if (number > INT_MAX || number < INT_MIN) return Parsed::kTooBig;
  value = static_cast<INT32>(number);
  return Parsed::kNumber;
}

}  // namespace

// Keeps the names and hides the values: "x?result=0&flag" becomes "x?result=***&flag". Each part
// is cut at its first '=', so a value containing another '=' is hidden whole.
CString MaskLoginURIQuery(const CString& text) {
  const int query = text.Find(u'?');
  if (query < 0) return text;
  CString masked = text.Left(query + 1);
  const std::vector<CString> parts = Split(text.Mid(query + 1), u'&');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) masked += u'&';
    const int equals = parts[i].Find(u'=');
    masked += equals < 0 ? parts[i] : parts[i].Left(equals + 1) + u"***";
  }
  return masked;
}

void CExplorerManager::_OnReceiveAppCommands(std::span<const BYTE> payload) {
  if (payload.empty()) {
    OrbLogger(u"LoginURIScheme").Error("Application commands is empty");
    return;
  }
  // The payload is UTF-16 with the low byte first. An odd last byte is dropped, so a payload of
  // one byte gives an empty text, which matches no command.
  std::u16string text(payload.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
  const CString commandLine(text);
  const CString scheme = GetLoginURISchemeName();
  if (commandLine.Find(kUriSchemeSwitch) == 0 && commandLine.Find(scheme) >= 0) _HandleLoginSDKURIScheme(commandLine);
}

bool CExplorerManager::_HandleLoginSDKURIScheme(const CString& commandLine) {
  OrbLogger log(u"LoginURIScheme");
  // -1 stands for "no result yet", so a URI that says result=-1 is treated as if it had none.
  INT32 result = -1;
  CStringA redirect;
  const int query = commandLine.Find(u'?');
  if (query >= 0) {
    for (const CString& part : Split(commandLine.Mid(query + 1), u'&')) {
      const std::vector<CString> pieces = Split(part, u'=');
      // Splitting comes before decoding, so a redirect address must have its '=' and '&'
      // percent-encoded; a raw '=' makes three pieces and the pair is skipped.
      if (pieces.size() != 2) continue;
      const CString& key = pieces[0];
      const CString& value = pieces[1];
      if (key == u"result") {
        const Parsed parsed = ParseResult(value, result);
        if (parsed == Parsed::kNoDigits) {
          log.Error("Cannot parse {} to integer", value.View());
          // Needed because an earlier pair may have set a result: in "result=0&result=x" the 0
          // must not survive the bad one.
          result = -1;
          break;
        }
        if (parsed == Parsed::kTooBig) {
          log.Error("Cannot parse {} to integer because it is too big", value.View());
          result = -1;
          break;
        }
      } else if (key == u"redirecturl") {
        redirect = CStringA(Platform::Utf16ToUtf8(OrbCommon::UrlDecode(value).View()).c_str());
      }
      // The first complete pair of values ends the search, so later repeats of either key have no
      // effect.
      if (result != -1 && !redirect.IsEmpty()) break;
    }
  }
  if (result != -1 && !redirect.IsEmpty()) {
    auto record = std::make_unique<LoginURISchemeInfo>();
    record->redirectUrl = redirect;
    record->result = result;
    HWND main = NuUtility::GetMainWindow();
    // The message carries a bare pointer, so ownership passes only once posting succeeds and the
    // receiver must then free the record. With no main window or a failed post, the unique_ptr
    // frees it on return.
    if (main && PostMessageW(main, kLoginURISchemeMessage, reinterpret_cast<WPARAM>(record.get()), 0)) {
      record.release();  // the main window's now
      return true;
    }
    return false;
  }
  // The query carries a one-time sign-in key: its values are not logged.
  log.Error("Failed to parse login URI scheme: {}", MaskLoginURIQuery(commandLine).View());
  return false;
}
