/*
 * Maps a mode name to its environment and prefixes through a fixed table, where two names lead to
 * Alpha.
 */
#include "NuCommon/ServerModePrefixes.h"

namespace NuUtility {

ServerModePrefixes ParseServerMode(CString modeText) {
  struct Row {
    const char16_t* text;
    ServerMode mode;
    const char16_t* host;
    const char16_t* web;
    const char16_t* contact;
  };
  static constexpr Row kRows[] = {
      {u"Real", Real, u"", u"", u""},
      {u"Stage", Stage, u"stage-", u"stage.", u"stage."},
      {u"QA", Alpha, u"alpha-", u"alpha.", u"alpha-"},
      {u"Alpha", Alpha, u"alpha-", u"alpha.", u"alpha-"},
      {u"Dev", Dev, u"dev-", u"dev.", u"dev-"},
  };
  for (const Row& row : kRows)
    if (modeText.CompareNoCase(row.text) == 0) return {row.mode, row.host, row.web, row.contact};
  // The member defaults supply the fallback: mode Real with three empty prefixes, the same result
  // as the "Real" row.
  return {};
}

}  // namespace NuUtility
