// Certificate contexts, certificate stores and certificate names of the
// CryptoAPI over OpenSSL, as far as the signer checks use them.
//
// A certificate context is read-only and owns a copy of the certificate;
// CertFreeCertificateContext frees it. Blobs are laid out as on Windows:
// names are the DER of the X.501 name, serial numbers are the integer's
// bytes least significant first.
#pragma once

#include "Platform/Win32/Types.h"

using HCERTSTORE = void*;

struct CRYPT_INTEGER_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_OBJID_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_ATTR_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_HASH_BLOB = CRYPT_INTEGER_BLOB;
using CERT_NAME_BLOB = CRYPT_INTEGER_BLOB;
using PCRYPT_ATTR_BLOB = CRYPT_ATTR_BLOB*;

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_ISSUER_FLAG 0x1u

#define CERT_FIND_SUBJECT_CERT 0x000B0000u

#define CRYPT_E_NOT_FOUND static_cast<DWORD>(0x80092004u)

// The name of the certificate's subject (or with CERT_NAME_ISSUER_FLAG its
// issuer) for display: its common name, else its organisational unit, else
// its organisation, else its e-mail address. Answers the characters written
// with the terminator; a null buffer or a size of 0 asks for that number.
// A name that is too long for the buffer is cut short. Without any such
// name: an empty text (1).
DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* typePara, LPWSTR name, DWORD nameSize);

// Frees a context from CertFindCertificateInStore or the trust provider's
// copies; null is allowed.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert);

// With CERT_FIND_SUBJECT_CERT: the first certificate of the store after
// `previous` (null: from the start; it is freed) whose issuer and serial
// number equal those of the given CERT_INFO. Null with CRYPT_E_NOT_FOUND
// when there is none.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous);

// Closes a store; the contexts taken from it stay valid.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

typedef struct x509_st X509;
struct stack_st_X509;

namespace Platform {

// A new context holding a copy of the certificate (null on failure), and
// the certificate behind a context (owned by it).
PCCERT_CONTEXT NewCertificateContext(X509* cert, HCERTSTORE store);
X509* CertificateOf(PCCERT_CONTEXT cert);

// A store of copies of the given certificates (none: an empty store).
HCERTSTORE NewCertificateStore(const stack_st_X509* certs);

}  // namespace Platform
