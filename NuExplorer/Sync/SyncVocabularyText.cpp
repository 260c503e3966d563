/*
 * Gives log lines their words for folders and fail types: the header's formatters pass a ToString
 * name and the number to Text, which combines them as asked.
 */
#include "NuExplorer/Sync/SyncVocabularyText.h"

#include <fmt/format.h>

#include "Platform/Text/CodePage.h"

std::string ToString(VirtualFolder folder) { return VirtualFolderName(folder); }

std::u16string ToString(SyncFailType type) {
  switch (type) {
    case SyncFailType::Server:
    case SyncFailType::System:
    case SyncFailType::Logic:
    case SyncFailType::Network:
    case SyncFailType::Cancel:
    case SyncFailType::NotFailed:
    case SyncFailType::NotUsed: return SyncFailTypeToText(type);
    default: return u"-";
  }
}

// parse stores no letter but 's', 'c' or 'n', so the default branch means 's', the plain name.
std::string SyncVocabularyDetail::EnumFormatter::Text(const std::string& name, int value) const {
  switch (form) {
    case 'c': return fmt::format("{}({})", name, value);
    case 'n': return std::to_string(value);
    default: return name;
  }
}

std::string fmt::formatter<SyncFailType>::Utf8(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }
