// Whether a text is one DNS label: what a caller may put in front of a
// configured host name without changing which host is meant.
#pragma once

#include <string_view>

namespace NuUtility {

// 1 to 63 ASCII letters, digits and hyphens, neither first nor last a hyphen.
bool IsHostLabel(std::u16string_view label);

}  // namespace NuUtility
