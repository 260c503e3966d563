/*
 * Holds the code-page conversions behind CString.h and the single explicit instantiation of each
 * string kind that its extern template lines rely on.
 */
#include "Platform/MFC/CString.h"

#include <ostream>

#include "Platform/Text/CodePage.h"

namespace Platform::Detail {

// The length is passed on, so text needs no terminator.
std::u16string NarrowToWide(const char* text, std::size_t length) {
  return Platform::AnsiToUtf16(std::string_view(text, length), CP_THREAD_ACP);
}

std::string WideToNarrow(const char16_t* text, std::size_t length) {
  return Platform::Utf16ToAnsi(std::u16string_view(text, length), CP_THREAD_ACP);
}

}  // namespace Platform::Detail

template class CStringT<char>;
template class CStringT<char16_t>;

namespace Platform::Detail {
std::string Utf16ToUtf8ForFormat(const char16_t* text, std::size_t length) {
  return Platform::Utf16ToUtf8(std::u16string_view(text, length));
}
}  // namespace Platform::Detail

void PrintTo(const CStringT<char16_t>& s, std::ostream* os) {
  *os << '"' << Platform::Utf16ToUtf8(s.View()) << '"';
}

// The bytes go out as stored, with no conversion from the code page.
void PrintTo(const CStringT<char>& s, std::ostream* os) { *os << '"' << s.Str() << '"'; }
