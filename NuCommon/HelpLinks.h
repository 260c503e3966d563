// Links to the help site's pages for FAQ topics, server errors and sync
// failures, in a Korean and a Japanese version.
#pragma once

#include <unordered_map>
#include <utility>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace NuUtility {

// Key to (Korean page, Japanese page); an empty text means no page.
using HelpLinkTable = std::unordered_map<int, std::pair<CString, CString>>;

// The names under which an FAQ topic of the FAQ table is published.
struct FaqTopic {
  int key;
  const char16_t* faqId;
  const char16_t* questionKey;
};
extern const FaqTopic kFaqTopics[9];

// The tables, built on first use and read-only afterwards.
const HelpLinkTable& GetFaqHelpTable();
const HelpLinkTable& GetServerErrorHelpTable();
const HelpLinkTable& GetSyncFailureHelpTable();

// The link for the active deployment (and, for the corporate one, the UI
// language); empty for a key the table does not hold.
CString GetFaqHelpLink(const HelpLinkTable& table, int key);
CString GetErrorHelpLink(const HelpLinkTable& table, int key);

// The same choices for a given deployment id (0 rk, 1 tk, 2 orbcs, 3 kor)
// and UI language.
CString ChooseFaqHelpLink(const HelpLinkTable& table, int key, int serviceId);
CString ChooseErrorHelpLink(const HelpLinkTable& table, int key, int serviceId, LANGID uiLanguage);

}  // namespace NuUtility
