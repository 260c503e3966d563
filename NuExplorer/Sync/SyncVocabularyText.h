// The virtual folders and the fail types of the sync engine as words in log
// lines. A replacement field may ask for the name ("{}" or "{:s}"), the name
// and the number ("{:c}": "ShareShared(4)") or the number ("{:n}"); any
// other format is an error.
#pragma once

#include <fmt/core.h>

#include <string>

#include "NuExplorer/Sync/SyncResult.h"
#include "NuExplorer/Sync/VirtualFolder.h"

// "Nothing" ... "MessageRoom"; "-" for any other value.
std::string ToString(VirtualFolder folder);
// "Server" ... "NotUsed"; "-" for any other value (0 and 1 included). The
// failure record's own text is SyncFailTypeToText.
std::u16string ToString(SyncFailType type);

namespace SyncVocabularyDetail {

struct EnumFormatter {
  char form = 's';
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && (*it == 's' || *it == 'c' || *it == 'n')) form = *it++;
    return it;
  }
  // The text in UTF-8 and the number, in the chosen form.
  std::string Text(const std::string& name, int value) const;
};

}  // namespace SyncVocabularyDetail

template <>
struct fmt::formatter<VirtualFolder> : SyncVocabularyDetail::EnumFormatter {
  template <class FormatContext>
  auto format(VirtualFolder folder, FormatContext& ctx) const {
    const std::string text = Text(ToString(folder), static_cast<int>(folder));
    return fmt::format_to(ctx.out(), "{}", text);
  }
};

template <>
struct fmt::formatter<SyncFailType> : SyncVocabularyDetail::EnumFormatter {
  template <class FormatContext>
  auto format(SyncFailType type, FormatContext& ctx) const {
    const std::string text = Text(Utf8(ToString(type)), static_cast<int>(type));
    return fmt::format_to(ctx.out(), "{}", text);
  }

 private:
  static std::string Utf8(const std::u16string& text);
};
