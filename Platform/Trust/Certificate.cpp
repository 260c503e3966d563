/*
 * Presents OpenSSL certificates as CryptoAPI contexts and stores. A context is the first member of
 * a heap holder that keeps one reference to the X509 and the encoded bytes its blobs point to;
 * casting the context's address back to the holder gives access to the certificate and frees the
 * whole. A store is a registered handle over a list of referenced certificates. Searching it
 * compares encoded issuers and serial numbers and makes a fresh context for the match, which has
 * its own reference and so outlives the store.
 */
#include "Platform/Trust/Certificate.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Trust/OpenSslBlob.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/Handle.h"

namespace {

// A context and everything its pointers reach; the context comes first so
// that a PCCERT_CONTEXT is the holder's address.
struct CertHolder {
  CERT_CONTEXT context{};
  CERT_INFO info{};
  // The blobs in `info` and `context` point into these vectors, so they must not change once the
  // blobs are set.
  std::vector<BYTE> encoded, serial, issuer, subject;
  X509* cert = nullptr;
  ~CertHolder() { X509_free(cert); }
};

struct CertStore : Platform::KernelObject {
  ~CertStore() override {
    for (X509* cert : certs) X509_free(cert);
  }
  std::vector<X509*> certs;
};

// A missing or unreadable time becomes a zero FILETIME. The fields are in UTC, hence timegm:
// mktime would shift them by the local time zone.
FILETIME FileTimeOf(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return FILETIME{0, 0};
  return Platform::FileTimeFromUnix(static_cast<std::int64_t>(timegm(&tm)));
}

// Takes the first entry of that kind and converts it to UTF-8 from whichever ASN.1 string type it
// has. An absent entry and a failed conversion both give an empty string, which makes the caller
// try the next kind.
std::string NameEntry(const X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

namespace Platform {

PCCERT_CONTEXT NewCertificateContext(X509* cert, HCERTSTORE store) {
  // The copy is a further reference to the same X509; the caller keeps its own.
  if (!cert || !X509_up_ref(cert)) return nullptr;
  auto holder = std::make_unique<CertHolder>();
  // From here the holder gives the reference back if an encoding below fails.
  holder->cert = cert;
  if (!DerOf(cert, i2d_X509, holder->encoded) || !DerOf(X509_get_issuer_name(cert), i2d_X509_NAME, holder->issuer) ||
      !DerOf(X509_get_subject_name(cert), i2d_X509_NAME, holder->subject))
    return nullptr;
  holder->serial = IntegerBytesLittleEndian(X509_get0_serialNumber(cert));
  CERT_INFO& info = holder->info;
  // OpenSSL's number counts from zero, as CERT_INFO's does: a version 3 certificate gives 2.
  info.dwVersion = static_cast<DWORD>(X509_get_version(cert));
  info.SerialNumber = BlobOf(holder->serial);
  info.Issuer = BlobOf(holder->issuer);
  info.Subject = BlobOf(holder->subject);
  info.NotBefore = FileTimeOf(X509_get0_notBefore(cert));
  info.NotAfter = FileTimeOf(X509_get0_notAfter(cert));
  CERT_CONTEXT& context = holder->context;
  context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  context.pbCertEncoded = holder->encoded.data();
  context.cbCertEncoded = static_cast<DWORD>(holder->encoded.size());
  context.pCertInfo = &holder->info;
  // Only the handle's value is kept; a context does not hold its store open.
  context.hCertStore = store;
  return &holder.release()->context;
}

// Valid only for contexts made by NewCertificateContext, since the cast relies on the holder
// around them. The result is borrowed and ends with the context.
X509* CertificateOf(PCCERT_CONTEXT cert) {
  return cert ? reinterpret_cast<const CertHolder*>(cert)->cert : nullptr;
}

HCERTSTORE NewCertificateStore(const stack_st_X509* certs) {
  auto store = std::make_shared<CertStore>();
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (X509_up_ref(cert)) store->certs.push_back(cert);
  }
  return RegisterHandle(store);
}

}  // namespace Platform

DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* typePara, LPWSTR name, DWORD nameSize) {
  std::u16string text;
  X509* x509 = Platform::CertificateOf(cert);
  if (x509 && type == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
    const X509_NAME* subject = (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x509) : X509_get_subject_name(x509);
    // In order of preference; the first entry that is not empty wins.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
      std::string entry = NameEntry(subject, nid);
      if (!entry.empty()) {
        text = Platform::Utf8ToUtf16(entry);
        break;
      }
    }
  }
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!name || nameSize == 0) return needed;
  // One place is kept for the terminator. For a name of 5 characters, a null buffer answers 6,
  // while a buffer of 4 gets 3 characters and the terminator and answers 4.
  const DWORD copied = std::min<DWORD>(nameSize - 1, static_cast<DWORD>(text.size()));
  std::copy_n(text.data(), copied, name);
  name[copied] = 0;
  return copied + 1;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert) {
  delete reinterpret_cast<const CertHolder*>(cert);
  return TRUE;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous) {
  auto certs = Platform::LookupHandleAs<CertStore>(store);
  // Borrowed from `previous`, which is therefore freed only after the loop; the error path frees
  // it as well, so the caller must not use it again.
  X509* after = Platform::CertificateOf(previous);
  bool started = after == nullptr;
  PCCERT_CONTEXT found = nullptr;
  if (!certs || findType != CERT_FIND_SUBJECT_CERT || !findPara) {
    CertFreeCertificateContext(previous);
    SetLastError(certs ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* wanted = static_cast<const CERT_INFO*>(findPara);
  for (X509* cert : certs->certs) {
    if (!started) {
      // Skips up to and including the previous certificate. If that one is not in this store, the
      // search never starts and nothing is found.
      started = X509_cmp(cert, after) == 0;
      continue;
    }
    std::vector<BYTE> issuer;
    if (!Platform::DerOf(X509_get_issuer_name(cert), i2d_X509_NAME, issuer)) continue;
    const std::vector<BYTE> serial = Platform::IntegerBytesLittleEndian(X509_get0_serialNumber(cert));
    // The wanted serial number must be least significant byte first: 0x0102 is compared as 02 01.
    // Issuers must match byte for byte in their DER.
    if (Platform::BlobEquals(wanted->Issuer, issuer) && Platform::BlobEquals(wanted->SerialNumber, serial)) {
      found = Platform::NewCertificateContext(cert, store);
      break;
    }
  }
  CertFreeCertificateContext(previous);
  if (!found) SetLastError(CRYPT_E_NOT_FOUND);
  return found;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags) {
  if (!Platform::UnregisterHandle(store)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
