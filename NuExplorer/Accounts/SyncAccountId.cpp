/*
 * Converts the login id to UTF-8 without trimming or changing case.
 */
#include "NuExplorer/Accounts/SyncAccountId.h"

#include "NuExplorer/Accounts/AccountData.h"
#include "Platform/Text/CodePage.h"

std::string SyncAccountId(const CAccountData& data) { return Platform::Utf16ToUtf8(data.m_strLoginId.View()); }
