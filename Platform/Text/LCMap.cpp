/*
 * Runs a copy of the source through a per-thread ICU transform and copies the result out only when
 * it fits whole. The arguments are checked first; the locale plays no part in the mapping.
 */
#include "Platform/Text/LCMap.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

#include "Platform/Win32/Error.h"

namespace {

// ICU transliterators are not safe to share between threads: one per thread.
icu::Transliterator* HalfWidthTransform() {
  // Built on the thread's first call. A failed creation leaves null here, so later calls on that
  // thread fail too without another try.
  thread_local std::unique_ptr<icu::Transliterator> transform = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Fullwidth-Halfwidth", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) t.reset();
    return t;
  }();
  return transform.get();
}

}  // namespace

int LCMapStringW(LCID locale, DWORD flags, LPCWSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if (flags != LCMAP_HALFWIDTH || src == nullptr || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int length = srcLen;
  if (length < 0) {
    length = 0;
    while (src[length] != 0) ++length;
    ++length;
  }
  icu::Transliterator* transform = HalfWidthTransform();
  if (transform == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  icu::UnicodeString text(src, length);
  transform->transliterate(text);
  const int mapped = text.length();
  // The size query comes before the fit test, which would otherwise fail for a zero dstLen.
  if (dstLen == 0) return mapped;
  if (mapped > dstLen) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.extract(0, mapped, dst);
  return mapped;
}
