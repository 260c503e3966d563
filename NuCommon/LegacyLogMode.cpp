/*
 * Reads two yes/no settings, packs them into one number and caches it in an atomic, where -1 means
 * not yet known.
 */
#include "NuCommon/LegacyLogMode.h"

#include <atomic>

#include "NuCommon/ApplicationIni.h"

namespace NuUtility {
namespace {

std::atomic<int> g_legacyLogMode{-1};

// 0 for "N", 1 for "Y", -1 for any other text.
int YesNo(const CString& value) { return value == u"Y" ? 1 : value == u"N" ? 0 : -1; }

}  // namespace

int GetLegacyLogMode() {
  int mode = g_legacyLogMode.load();
  if (mode != -1) return mode;
  const int file = YesNo(ReadApplicationIni(u"LOG", u"FILE", u"N"));
  const int view = YesNo(ReadApplicationIni(u"LOG", u"VIEW", u"N"));
  if (file < 0 || view < 0) return -1;
  // FILE takes bit 0 and VIEW bit 1: "N" and "Y" give 0 + 2 = 2.
  mode = file + 2 * view;
  g_legacyLogMode.store(mode);
  return mode;
}

namespace Details {
void ResetLegacyLogMode() { g_legacyLogMode.store(-1); }
}  // namespace Details

}  // namespace NuUtility
