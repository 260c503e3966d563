// The two grapheme breakers: ICU's character break iterator, and a built-in
// approximation over fixed code-point classes that answers when ICU cannot.
#pragma once

#include <unicode/ubrk.h>

#include "OrbCommon/Grapheme.h"

namespace OrbCommon::Details {

class CFallbackGraphemeBreaker final : public IGraphemeBreaker {
 public:
  GraphemeClusters GetLeadingClusters(const CString& text, INT32 maximum) const override;
  GraphemeClusters GetTrailingClusters(const CString& text, INT32 maximum) const override;
};

class CICUGraphemeBreaker final : public IGraphemeBreaker {
 public:
  using OpenFn = UBreakIterator* (*)(UBreakIteratorType, const char*, const UChar*, int32_t, UErrorCode*);
  using CloseFn = void (*)(UBreakIterator*);
  using StepFn = int32_t (*)(UBreakIterator*);

  // The iterator functions of the linked ICU.
  CICUGraphemeBreaker();
  // Given iterator functions (all six must be set).
  CICUGraphemeBreaker(OpenFn open, CloseFn close, StepFn first, StepFn next, StepFn previous,
                      StepFn last);

  GraphemeClusters GetLeadingClusters(const CString& text, INT32 maximum) const override;
  GraphemeClusters GetTrailingClusters(const CString& text, INT32 maximum) const override;

 private:
  OpenFn m_open;
  CloseFn m_close;
  StepFn m_first;
  StepFn m_next;
  StepFn m_previous;
  StepFn m_last;
  CFallbackGraphemeBreaker m_fallback;
};

}  // namespace OrbCommon::Details
