// Whether a text can name exactly one folder inside another: ids that become
// folder names (login ids, account ids) pass through this check first.
#pragma once

#include <string_view>

namespace NuUtility {

// Not empty, not "." or "..", and no "\", "/", ":" or NUL.
bool IsPlainName(std::string_view name);
bool IsPlainName(std::u16string_view name);

}  // namespace NuUtility
