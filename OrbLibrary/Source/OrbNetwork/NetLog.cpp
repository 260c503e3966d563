/*
 * Picks the log tag, error or warning, by cached network availability.
 */
#include "OrbNetwork/NetLog.h"

#include "OrbNetwork/NetworkLibrary.h"

namespace OrbNetwork::Detail {

const char16_t* ErrorOrWarnTag() { return NetworkLibrary::IsNetworkAvailableCached() ? kTagError : kTagWarn; }

}  // namespace OrbNetwork::Detail
