#include "OrbNetwork/NetLog.h"

#include "OrbNetwork/NetworkLibrary.h"

namespace OrbNetwork::Detail {

const char16_t* ErrorOrWarnTag() { return NetworkLibrary::IsNetworkAvailableCached() ? kTagError : kTagWarn; }

// The legacy log is linked in with its own module; until then the lines of
// this module are not written anywhere.
void Log(const char16_t* tag, const char16_t* format, ...) {}

}  // namespace OrbNetwork::Detail
