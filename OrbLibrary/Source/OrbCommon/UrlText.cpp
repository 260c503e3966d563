/*
 * Turns wide text into UTF-8 and percent-encodes it, each encoder differing in the characters it
 * keeps and in how it writes a space. UrlDecode runs the steps backwards. A step that returns null
 * gives an empty string.
 */
#include "OrbCommon/UrlText.h"

#include <new>

#include "OrbCommon/StringUtil.h"
#include "security/PercentEncoding.h"

namespace OrbCommon {

namespace {
CString Escape(const CString& text, const char* keep) {
  char* utf8 = WideToUtf8(text.GetString());
  if (!utf8) return CString();
  WCHAR* encoded = PercentEncode(utf8, keep);
  ::operator delete(utf8);
  if (!encoded) return CString();
  CString result(encoded);
  ::operator delete(encoded);
  return result;
}
}  // namespace

CString UrlEncode(CString text) {
  CString result = Escape(text, "*-._");
  // A plus in the text is already "%2B" by now, so the two cannot be confused.
  result.Replace(u"%20", u"+");
  return result;
}

CString FormUrlEncode(CString text) {
  CString result = Escape(text, "-._");
  result.Replace(u"%20", u"+");
  return result;
}

CString QueryValueEncode(CString text) { return Escape(text, "-._~"); }

CString UrlDecode(CString text) {
  // Must come before decoding, or a plus decoded from "%2B" would become a space too.
  text.Replace(u'+', u' ');
  char* bytes = PercentDecode(text.GetString());
  if (!bytes) return CString();
  WCHAR* wide = Utf8ToWide(bytes);
  ::operator delete(bytes);
  if (!wide) return CString();
  CString result(wide);
  ::operator delete(wide);
  return result;
}

}  // namespace OrbCommon
