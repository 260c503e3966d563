// The account status in log records: "{}" or "{:s}" the name, "{:c}" the
// name and the number in parentheses, "{:n}" the number.
#pragma once

#include <fmt/format.h>

#include "NuExplorer/QUILLET/QuilletAccount.h"

template <>
struct fmt::formatter<CQuilletAccount::AccountStatus> {
  char presentation = 's';
  constexpr auto parse(format_parse_context& context) {
    auto it = context.begin();
    if (it != context.end() && (*it == 's' || *it == 'c' || *it == 'n')) presentation = *it++;
    if (it != context.end() && *it != '}') throw format_error("invalid account status format");
    return it;
  }
  template <class Context>
  auto format(CQuilletAccount::AccountStatus status, Context& context) const {
    const int number = static_cast<int>(status);
    if (presentation == 'n') return fmt::format_to(context.out(), "{}", number);
    if (presentation == 'c') return fmt::format_to(context.out(), "{}({})", CQuilletAccount::StatusName(number), number);
    return fmt::format_to(context.out(), "{}", CQuilletAccount::StatusName(number));
  }
};
