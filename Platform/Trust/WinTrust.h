// The trust provider's signature check (WinVerifyTrust) over OpenSSL CMS.
//
// A file's signature is the detached DER CMS signed-data "<file>.sig" beside
// it; each of its signer infos is one signature, the first in the file the
// primary one, the others secondary. A signature is trusted when the digest
// of the file equals the one it signed, its signature verifies, and its
// signer's certificate, valid now and made for code signing, chains to the
// makers' CA. The makers' CA is the PEM file that the machine value
// "MakersCA" (REG_SZ, a path) of
//   HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Tavvo Cloud\Code Signing
// names; without it, C:\usr\share\kelmodrive\makers-ca.pem.
//
// Results (also left as the last error):
//   0                      trusted
//   TRUST_E_NOSIGNATURE    no "<file>.sig" (last error TRUST_E_NOSIGNATURE),
//                          or the file or the signature cannot be read or
//                          is damaged (last error: the Win32 error of the
//                          read, or CRYPT_E_ASN1_BADTAG)
//   TRUST_E_SUBJECT_FORM_UNKNOWN  not a file request
//   TRUST_E_PROVIDER_UNKNOWN      an action other than the generic one
//   TRUST_E_NO_SIGNER_CERT the signer's certificate is not in the signature
//   TRUST_E_BAD_DIGEST     the file or the signed data was changed
//   CERT_E_EXPIRED, CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING,
//   CERT_E_WRONG_USAGE     the signer's certificate is not trusted
#pragma once

#include <string>

#include "Platform/Trust/Certificate.h"
#include "Platform/Win32/Types.h"

#define TRUST_E_PROVIDER_UNKNOWN static_cast<LONG>(0x800B0001u)
#define TRUST_E_ACTION_UNKNOWN static_cast<LONG>(0x800B0002u)
#define TRUST_E_SUBJECT_FORM_UNKNOWN static_cast<LONG>(0x800B0003u)
#define TRUST_E_NOSIGNATURE static_cast<LONG>(0x800B0100u)
#define TRUST_E_NO_SIGNER_CERT static_cast<LONG>(0x80096002u)
#define TRUST_E_BAD_DIGEST static_cast<LONG>(0x80096010u)
#define CERT_E_EXPIRED static_cast<LONG>(0x800B0101u)
#define CERT_E_UNTRUSTEDROOT static_cast<LONG>(0x800B0109u)
#define CERT_E_CHAINING static_cast<LONG>(0x800B010Au)
#define CERT_E_WRONG_USAGE static_cast<LONG>(0x800B0110u)
#define CRYPT_E_ASN1_BADTAG static_cast<LONG>(0x8009310Bu)

#define WTD_UI_ALL 1u
#define WTD_UI_NONE 2u
#define WTD_REVOKE_NONE 0u
#define WTD_REVOKE_WHOLECHAIN 1u
#define WTD_CHOICE_FILE 1u
#define WTD_STATEACTION_IGNORE 0u
#define WTD_STATEACTION_VERIFY 1u
#define WTD_STATEACTION_CLOSE 2u

#define WSS_VERIFY_SPECIFIC 0x1u
#define WSS_GET_SECONDARY_SIG_COUNT 0x2u

inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56Bu, 0xCD44u, 0x11D0u, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;  // when open: the file's content is read from it, the signature found by the path
  GUID* pgKnownSubject;
};

struct WINTRUST_SIGNATURE_SETTINGS {
  DWORD cbStruct;
  DWORD dwIndex;             // with WSS_VERIFY_SPECIFIC: the signature to verify (0 the primary)
  DWORD dwFlags;
  DWORD cSecondarySigs;      // out, with WSS_GET_SECONDARY_SIG_COUNT
  DWORD dwVerifiedSigIndex;  // out
  void* pCryptoPolicy;
};

struct WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;  // with WTD_STATEACTION_VERIFY: kept until WTD_STATEACTION_CLOSE
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  WINTRUST_SIGNATURE_SETTINGS* pSignatureSettings;
};

// The members the provider fills.
struct CRYPT_PROVIDER_CERT {
  DWORD cbStruct;
  PCCERT_CONTEXT pCert;
  BOOL fTrustedRoot;
  BOOL fSelfSigned;
  DWORD dwError;
};

struct CRYPT_PROVIDER_SGNR {
  DWORD cbStruct;
  FILETIME sftVerifyAsOf;
  DWORD csCertChain;
  CRYPT_PROVIDER_CERT* pasCertChain;  // the signer's certificate first, the CA last
  DWORD dwSignerType;
  DWORD dwError;
};

struct CRYPT_PROVIDER_DATA {
  DWORD cbStruct;
  WINTRUST_DATA* pWintrustData;
  DWORD dwError;
  DWORD csSigners;
  CRYPT_PROVIDER_SGNR* pasSigners;  // the verified signature's signer
};

// hwnd is not used (there is never a user interface).
LONG WinVerifyTrust(HWND hwnd, GUID* action, LPVOID data);

// The verification state's provider data, its signers and their certificates
// (null past the end). Only signer index 0 and no counter-signers exist.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData);
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* provData, DWORD signerIndex,
                                                    BOOL counterSigner, DWORD counterSignerIndex);
CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD certIndex);

namespace Platform {
// The makers' CA certificate file as the trust provider finds it (native form).
std::string MakersCaFile();
}  // namespace Platform
