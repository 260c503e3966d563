// The test and deployment CA named by SSL_CERT_FILE, trusted besides the
// system store: a server whose certificate verifies against one of its
// certificates for the host may be let through.
#pragma once

#include <gio/gio.h>

#include <string>

namespace WebViewHelper {

// True when SSL_CERT_FILE is set and the certificate verifies, for the host
// and without any other fault, against a certificate of that file.
bool VerifiesAgainstCaFile(GTlsCertificate* certificate, const std::string& host);

}  // namespace WebViewHelper
