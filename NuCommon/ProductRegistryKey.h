// The product's own registry key under HKEY_CURRENT_USER.
#pragma once

inline constexpr char16_t kProductRegistryKey[] = u"Software\\Tavvo Cloud\\Tavvo Kelmo Drive";
