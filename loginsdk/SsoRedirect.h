// The redirect of an external-browser login, as the URI scheme hands it
// over: accepted only as https on the server mode's auth or login host, its
// one-time "key" replaced by the Base64 of its HMAC-SHA-256 under the
// deployment's SsoHmacKey.
#pragma once

#include <string>

namespace LoginSDK {

struct SsoRedirect {
  enum class Outcome {
    Signed,      // the address to load, with its signed key
    KeyMissing,  // no or an empty "key": still loaded, with the digest of ""
    Refused,     // not https on the auth or login host: nothing is loaded
  };
  Outcome outcome = Outcome::Refused;
  std::u16string address;
};

SsoRedirect SignSsoRedirect(const std::u16string& redirect);

// The address with the values of "key" (the one-time key and its digest)
// replaced by their hashes, for the log.
std::u16string MaskSsoKey(const std::u16string& address);

}  // namespace LoginSDK
