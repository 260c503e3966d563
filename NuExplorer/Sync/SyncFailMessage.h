// The display text of a failed item: its message key, turned into text by
// the user-interface program once the main window has set the provider,
// else the key itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "NuExplorer/Sync/SyncResult.h"

// Asks the user-interface program for the text of a key; none when it has
// no answer. Called without any lock of the sync code held.
using LocalStringProvider = std::function<std::u16string(const std::string& key)>;

// Set by the main window while it holds its user-interface manager; an
// empty function removes it. Safe against concurrent GetSyncFailMessage.
void SetLocalStringProvider(LocalStringProvider provider);

// "최대 허용 크기", or the whole GiB of the byte count after the first ':'
// of the description ("...: 10,737,418,240" gives "10").
std::u16string GetMaxAllowedSizeText(const std::u16string& description);

// The text of a failed item from its reason, error code and the server's
// description.
std::u16string GetSyncFailMessage(SyncResult reason, std::int64_t errorCode, const std::u16string& errorMessage);
