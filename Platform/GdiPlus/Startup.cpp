/*
 * Start-up accepts only version 1 and hands out distinct tokens from an atomic counter; shutdown
 * has nothing to undo.
 */
#include <atomic>

#include "Platform/GdiPlus/Types.h"

namespace Gdiplus {

namespace {
std::atomic<ULONG_PTR> g_nextToken{1};
}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = g_nextToken++;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

}  // namespace Gdiplus
