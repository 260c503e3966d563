/*
 * Reads the collector host and the project keys from the application's settings, replacing a
 * malformed key with its built-in default.
 */
#include "NuExplorer/Logging/LogCollectionSettings.h"

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/HostTable.h"

namespace {

// Upper-case digits are refused too: a key with an "A" in it fails.
bool IsProjectKey(const CString& text) {
  if (text.GetLength() != 32) return false;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// The default serves twice: the reader gets it as its fallback, and it also replaces a value of
// the wrong form, such as one of 31 characters.
CStringA ProjectKey(const char16_t* name, const char* defaultKey) {
  const CString value = NuUtility::ReadApplicationIni(u"TESSEL", name, CString(defaultKey));
  return IsProjectKey(value) ? CStringA(value) : CStringA(defaultKey);
}

}  // namespace

CStringA GetLogCollectorHost() { return CStringA(NuUtility::GetHost(kLogCollectorHostKey)); }

CStringA GetAppLogProjectKey() { return ProjectKey(u"APP_PROJECT_KEY", kDefaultAppLogProjectKey); }

CStringA GetStatisticsProjectKey() { return ProjectKey(u"STATISTICS_PROJECT_KEY", kDefaultStatisticsProjectKey); }
