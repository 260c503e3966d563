// Which addresses may carry the session cookie: https to one of the
// deployment's hosts. A reply may name any address (a download or upload
// address, a profile picture); one on another host gets no cookie.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"

namespace NuUtility {
class KelmoDriveServerMode;
}

// True for an "https://" address with a host: the only scheme a transfer
// is started on.
bool IsHttpsAddress(const CString& address);

// The host of an https address, without port, in lower case; empty for any
// other address and for one with user information.
std::u16string HttpsHost(const CString& address);

// Whether the host (as HttpsHost gives it) is one of the deployment's.
bool IsDeploymentHost(const NuUtility::KelmoDriveServerMode& mode, const std::u16string& host);

// Whether the address may carry the session cookie: https and a deployment
// host. False without a server mode.
bool IsCookieAddress(const NuUtility::KelmoDriveServerMode* mode, const CString& address);
