/*
 * Decides whether a file's signature is acceptable, trying several times if needed. VerifyFile
 * first turns the caller's list into names through AcceptedNames, which splits it with
 * TakeFirstName and keeps only the makers' own. Each attempt then reads the detached signature for
 * unreadable counter-signers and, if there are none, calls VerifyCodeSign with those names. The
 * answer is 0 for accepted, 2 for a signer not on the list, 3 for a signature not trusted and 1
 * for anything else.
 */
#include "upgrader/engine/CodeSignInfo.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "codesign/SignerNames.h"
#include "codesign/VerifyCodeSign.h"

namespace nsUtility {
namespace {

// Whether a signer's counter-signature cannot be read or names a certificate
// that the signature does not carry. A signature that is no signed message
// at all is left to the trust check.
bool CounterSignerUnreadable(const std::u16string& path) {
  std::string native;
  if (Platform::ToNativePath(path + u".sig", native) != ERROR_SUCCESS) return false;
  std::ifstream in(native, std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_PKCS7 advances the pointer it is given, so it works on p and not on the buffer's own. The
  // message it returns is owned here and freed before the result is given.
  PKCS7* message = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (!message) return false;
  bool unreadable = false;
  // d.sign may only be read when the message is of the signed type; otherwise both lists stay null
  // and the loop does not run.
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_type_is_signed(message) ? PKCS7_get_signer_info(message) : nullptr;
  STACK_OF(X509)* certs = signers ? message->d.sign->cert : nullptr;
  for (int s = 0; signers && s < sk_PKCS7_SIGNER_INFO_num(signers); ++s) {
    STACK_OF(X509_ATTRIBUTE)* attributes = sk_PKCS7_SIGNER_INFO_value(signers, s)->unauth_attr;
    // A signer without unsigned attributes has a null list, for which OpenSSL counts -1, so the
    // loop is skipped.
    for (int a = 0; a < sk_X509_ATTRIBUTE_num(attributes); ++a) {
      X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, a);
      if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) != NID_pkcs9_countersignature) continue;
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
      // A counter-signature is itself a signer record, encoded as a sequence; any other value
      // cannot be decoded as one.
      if (!value || value->type != V_ASN1_SEQUENCE) {
        unreadable = true;
        continue;
      }
      const unsigned char* q = value->value.sequence->data;
      PKCS7_SIGNER_INFO* counter = d2i_PKCS7_SIGNER_INFO(nullptr, &q, value->value.sequence->length);
      // The counter-signer is named by issuer and serial number, and its certificate must be among
      // those carried in the message. This only looks the certificate up; it checks no signature.
      if (!counter || !counter->issuer_and_serial ||
          !X509_find_by_issuer_and_serial(certs, counter->issuer_and_serial->issuer,
                                          counter->issuer_and_serial->serial))
        unreadable = true;
      PKCS7_SIGNER_INFO_free(counter);
    }
  }
  PKCS7_free(message);
  return unreadable;
}

}  // namespace

std::u16string CCodeSignInfo::TakeFirstName(std::u16string& list) {
  // "A;B;C" gives "A" and leaves "B;C"; the last name leaves the list empty, so the next call
  // gives an empty name.
  const std::size_t separator = list.find(u';');
  if (separator == std::u16string::npos) {
    std::u16string all = std::move(list);
    list.clear();
    return all;
  }
  std::u16string first = list.substr(0, separator);
  list.erase(0, separator + 1);
  return first;
}

std::vector<std::u16string> CCodeSignInfo::AcceptedNames(const std::u16string& accepted) {
  const std::vector<std::u16string> makers = codesign::MakersSignerNames();
  // Metadata is no authority on whom to trust: without a list the makers' names hold.
  if (accepted.empty() || accepted == u"ALL_PUBLISHER") return makers;
  std::vector<std::u16string> names;
  std::u16string list = accepted;
  for (;;) {
    const std::u16string entry = TakeFirstName(list);
    // An empty entry marks the end of the list, so reading also stops at a doubled separator:
    // "A;;B" yields A at most.
    if (entry.empty()) break;
    // The list can narrow the makers' names but not add to them; an unknown entry is dropped.
    if (std::find(makers.begin(), makers.end(), entry) != makers.end()) names.push_back(entry);
  }
  return names;
}

std::int32_t CCodeSignInfo::VerifyFile(const std::u16string& path, const std::u16string& accepted,
                                       std::int32_t attempts) {
  // With no attempts allowed the file is not looked at, and the answer is the general failure 1.
  if (attempts <= 0) return 1;
  const std::vector<std::u16string> names = AcceptedNames(accepted);
  std::int32_t result = 1;
  for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
    // The signer and its counter-signer are read before any trust is decided.
    switch (CounterSignerUnreadable(path) ? codesign::kSignatureUnreadable : VerifyCodeSign(path, names)) {
      case 0:
        return 0;
      case codesign::kSignerNotAccepted:
        // A signer that is not accepted ends the attempts at once, while the results 3 and 1 are
        // tried again.
        return 2;
      case codesign::kSignatureNotTrusted:
        result = 3;
        break;
      default:
        result = 1;
        break;
    }
    // The pause also follows the last failed attempt, so three failures take at least 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The last attempt decides: 3 followed by 1 answers 1.
  return result;
}

}  // namespace nsUtility
