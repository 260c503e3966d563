/*
 * Converts each line to UTF-8 and hands it to the shared application logger, with one function per
 * severity.
 */
#include "reporter/ReportLog.h"

#include "Platform/Tessel/Tessel.h"
#include "Platform/Text/CodePage.h"

namespace ReportLog {
namespace {
// The length is passed explicitly, so the conversion does not depend on a terminator.
std::string Utf8(const CString& text) {
  return Platform::Utf16ToUtf8(std::u16string_view(text.GetString(), static_cast<std::size_t>(text.GetLength())));
}
}  // namespace

void Error(const CString& text) { tessel::AppLogger::get().e(Utf8(text), {}); }
void Warning(const CString& text) { tessel::AppLogger::get().w(Utf8(text), {}); }
void Info(const CString& text) { tessel::AppLogger::get().i(Utf8(text), {}); }
void Fatal(const CString& text) { tessel::AppLogger::get().f(Utf8(text), {}); }

}  // namespace ReportLog
