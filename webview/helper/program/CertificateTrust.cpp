/*
 * Tries each certificate from the file as the authority and stops at the first that verifies the
 * server without any flag set.
 */
#include "webview/helper/program/CertificateTrust.h"

#include <cstdlib>

namespace WebViewHelper {

bool VerifiesAgainstCaFile(GTlsCertificate* certificate, const std::string& host) {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (certificate == nullptr || file == nullptr || *file == '\0' || host.empty()) return false;
  GList* authorities = g_tls_certificate_list_new_from_file(file, nullptr);
  GSocketConnectable* identity = g_network_address_new(host.c_str(), 0);
  bool trusted = false;
  // An unreadable file gives a null list, so the loop is skipped and the answer stays false.
  for (GList* item = authorities; item != nullptr && !trusted; item = item->next)
    trusted = g_tls_certificate_verify(certificate, identity, G_TLS_CERTIFICATE(item->data)) == 0;
  g_object_unref(identity);
  g_list_free_full(authorities, g_object_unref);
  return trusted;
}

}  // namespace WebViewHelper
