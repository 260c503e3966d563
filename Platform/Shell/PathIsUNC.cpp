/*
 * Tells UNC paths from drive and device paths by their prefix alone, without touching the file
 * system.
 */
#include "Platform/Shell/PathIsUNC.h"

#include <string_view>

BOOL PathIsUNCW(LPCWSTR path) {
  if (!path) return FALSE;
  const std::u16string_view p(path);
  if (p.size() < 2 || p[0] != u'\\' || p[1] != u'\\') return FALSE;
  if (p.size() >= 3 && (p[2] == u'?' || p[2] == u'.')) {
    if (p.size() >= 8 && p.substr(2, 2) == u"?\\") {
      const std::u16string_view unc = p.substr(4, 4);
      return (unc.size() == 4 && (unc[0] == u'U' || unc[0] == u'u') && (unc[1] == u'N' || unc[1] == u'n') &&
              (unc[2] == u'C' || unc[2] == u'c') && unc[3] == u'\\')
                 ? TRUE
                 : FALSE;
    }
    return FALSE;
  }
  return TRUE;
}
