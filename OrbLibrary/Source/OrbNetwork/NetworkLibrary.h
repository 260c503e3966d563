// Network availability and URL path encoding.
#pragma once

#include "Platform/MFC/CString.h"

namespace NetworkLibrary {

// 1 when the machine has a usable network connection, else 0 (the rules of
// NetworkAvailability.h over the adapter table).
int IsNetworkAvailable();

// IsNetworkAvailable, asked at most once per 1000 ms; the answer in between
// is the last one (1 before the first).
int IsNetworkAvailableCached();

// The path of a URL for a request line: cut at "#", UTF-8, and every byte
// other than letters, digits and "!$%&'()*+,-./:;=?@[\]^_`{|}~X" as "%XX".
CString EncodeUrlPath(CString path);

namespace Details {
// The answer of IsNetworkAvailableCached while set (0 or 1); -1 asks the
// machine again.
void SetNetworkAvailableOverride(int available);
}  // namespace Details

}  // namespace NetworkLibrary
