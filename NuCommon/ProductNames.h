// The product name that names its per-user folder.
#pragma once

namespace NuUtility {

// The per-user product folder's name under the local application data.
inline constexpr char16_t kProductName[] = u"Tavvo Kelmo Drive";

}  // namespace NuUtility
