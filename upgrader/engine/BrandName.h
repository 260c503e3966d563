// The brand word goes into pipe, folder and file names: one that could step
// out of them counts as "unknown".
#pragma once

#include <string>

// The brand as given when it holds no "/", "\", "..", NUL or control
// character; "unknown" otherwise. Empty stays empty.
std::u16string SafeBrand(const std::u16string& brand);
