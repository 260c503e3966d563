/*
 * Verifies a file against the detached CMS signature beside it and hands the caller the signer's
 * certificate chain. WinVerifyTrust checks the request, maps the path to a native one and calls
 * VerifySignature, which picks one signer info, digests the file, checks the signature and ends
 * with VerifyChain against the configured CA. For a verify request the outcome and chain go into a
 * TrustState behind a handle, which the WTHelper functions read until the caller sends the close
 * request. Each result leaves through Finish, which sets the last error along with it.
 */
#include "Platform/Trust/WinTrust.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"

namespace {

constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";
constexpr char16_t kMakersCaValue[] = u"MakersCA";
constexpr char16_t kDefaultMakersCa[] = u"C:\\usr\\share\\kelmodrive\\makers-ca.pem";

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

// Drops one reference per certificate and then the stack, so it suits stacks from get1 calls,
// which own their references, and not borrowed get0 ones.
struct CertsDeleter {
  void operator()(STACK_OF(X509)* certs) const { sk_X509_pop_free(certs, X509_free); }
};
using CertsPtr = std::unique_ptr<STACK_OF(X509), CertsDeleter>;

// The state a verification leaves for the caller until it closes it.
struct TrustState : Platform::KernelObject {
  ~TrustState() override {
    for (CRYPT_PROVIDER_CERT& cert : chain) CertFreeCertificateContext(cert.pCert);
  }
  CRYPT_PROVIDER_DATA data{};
  CRYPT_PROVIDER_SGNR signer{};
  // Owns the array that signer.pasCertChain points into, so it must not grow once NewState has set
  // that pointer.
  std::vector<CRYPT_PROVIDER_CERT> chain;
};

// Separates what WinVerifyTrust returns from the last error. NoSignature(ERROR_INVALID_HANDLE)
// returns TRUST_E_NOSIGNATURE with ERROR_INVALID_HANDLE as the last error, while
// {TRUST_E_BAD_DIGEST, 0} uses one code for both.
struct Outcome {
  LONG result = 0;
  DWORD lastError = 0;  // 0: the result
};

Outcome NoSignature(DWORD why) { return {TRUST_E_NOSIGNATURE, why}; }

// The whole of a native file, or the Win32 error of reading it.
DWORD ReadWhole(const std::string& native, std::string& bytes) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Platform::Win32ErrorFromErrno(errno);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const DWORD error = Platform::Win32ErrorFromErrno(errno);
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

// Streams the file through the digests that the signature's data BIO holds:
// from the open file `fd` when there is one (from its start, its offset
// untouched), else from the path.
DWORD DigestFile(const std::string& native, int fd, BIO* digests) {
  const bool own = fd < 0;
  if (own) fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Platform::Win32ErrorFromErrno(errno);
  DWORD error = 0;
  char buffer[65536];
  // A caller's descriptor may already have been read from, so pread starts at 0 to cover the whole
  // content.
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Windows refuses to open a folder as a file.
      error = errno == EISDIR ? ERROR_ACCESS_DENIED : Platform::Win32ErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    offset += n;
    if (BIO_write(digests, buffer, static_cast<int>(n)) != n) {
      error = ERROR_INVALID_DATA;
      break;
    }
  }
  if (own) ::close(fd);
  return error;
}

// Null when the file cannot be read or holds no certificate. The memory BIO refers to pem's bytes
// without copying them, so pem has to outlive it.
CertPtr ReadPemCertificate(const std::string& native) {
  std::string pem;
  if (ReadWhole(native, pem) != 0) return nullptr;
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

LONG ChainError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_E_UNTRUSTEDROOT;
    default:
      return CERT_E_CHAINING;
  }
}

// Checks the signer's certificate against the makers' CA; the chain from the
// signer to the CA on success.
LONG VerifyChain(X509* signer, STACK_OF(X509)* untrusted, CertsPtr& chain) {
  // Read anew for each verification, so a changed policy value counts from the next call. The
  // store gets this one certificate, so the system's own CAs play no part.
  CertPtr ca = ReadPemCertificate(Platform::MakersCaFile());
  StorePtr store(X509_STORE_new());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ca) return CERT_E_UNTRUSTEDROOT;
  if (!store || !ctx || !X509_STORE_add_cert(store.get(), ca.get()) ||
      !X509_STORE_CTX_init(ctx.get(), store.get(), signer, untrusted))
    return CERT_E_CHAINING;
  // Dates and links are settled before usage, so an expired certificate of the wrong kind reports
  // CERT_E_EXPIRED. The extended key usage is tested for presence too, because OpenSSL reports all
  // bits set when that extension is missing. The plain key usage has no presence test, so a
  // certificate without it passes.
  if (X509_verify_cert(ctx.get()) != 1) return ChainError(X509_STORE_CTX_get_error(ctx.get()));
  // Made for code signing, and for signatures where the key's use is limited.
  if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) ||
      !(X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE))
    return CERT_E_WRONG_USAGE;
  chain.reset(X509_STORE_CTX_get1_chain(ctx.get()));
  return 0;
}

// Returns at the first step that fails: load the signature, choose the signer info, find its
// certificate, digest the file, check the signature, check the chain. A changed file from a
// foreign signer therefore reports TRUST_E_BAD_DIGEST, not CERT_E_UNTRUSTEDROOT.
Outcome VerifySignature(const std::string& native, int fd, DWORD index, WINTRUST_SIGNATURE_SETTINGS* settings, CertsPtr& chain) {
  std::string der;
  const std::string sigFile = native + ".sig";
  if (const DWORD error = ReadWhole(sigFile, der); error != 0) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      // Still: a file that cannot be read is told apart from an unsigned one.
      if (fd < 0 && ::access(native.c_str(), F_OK) != 0) return NoSignature(Platform::Win32ErrorFromErrno(errno));
      return NoSignature(static_cast<DWORD>(TRUST_E_NOSIGNATURE));
    }
    return NoSignature(error);
  }
  BioPtr in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  CmsPtr cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
  ERR_clear_error();
  // Content embedded in the CMS would be signed in place of the file's bytes, so a signature that
  // is not detached is refused.
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get()))
    return NoSignature(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  const int count = signers ? sk_CMS_SignerInfo_num(signers) : 0;
  if (count == 0) return NoSignature(static_cast<DWORD>(TRUST_E_NOSIGNATURE));
  // Written before the index is checked, so a caller whose index is out of range still learns the
  // count; two signer infos give 1.
  if (settings && (settings->dwFlags & WSS_GET_SECONDARY_SIG_COUNT)) settings->cSecondarySigs = static_cast<DWORD>(count - 1);
  if (index >= static_cast<DWORD>(count)) return NoSignature(ERROR_INVALID_PARAMETER);
  if (settings) settings->dwVerifiedSigIndex = index;
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));

  CertsPtr certs(CMS_get1_certs(cms.get()));
  X509* signer = nullptr;
  for (int i = 0; certs && i < sk_X509_num(certs.get()) && !signer; ++i)
    if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(certs.get(), i)) == 0) signer = sk_X509_value(certs.get(), i);
  if (!signer) return {TRUST_E_NO_SIGNER_CERT, 0};
  CMS_SignerInfo_set1_signer_cert(info, signer);

  // The digests of every signer over the file, then this signer's check.
  BIO* sink = BIO_new(BIO_s_null());
  // Stacks digest BIOs on the null sink, which throws the bytes away. On failure the sink still
  // belongs to this function.
  BIO* digests = sink ? CMS_dataInit(cms.get(), sink) : nullptr;
  if (!digests) {
    BIO_free(sink);
    return NoSignature(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  }
  const DWORD readError = DigestFile(native, fd, digests);
  const int contentOk = readError == 0 ? CMS_SignerInfo_verify_content(info, digests) : 0;
  // Frees the whole BIO chain, sink included. It has to follow CMS_SignerInfo_verify_content,
  // which reads the digests out of these BIOs.
  while (digests) {
    BIO* next = BIO_pop(digests);
    BIO_free(digests);
    digests = next;
  }
  ERR_clear_error();
  // Tested before contentOk, which is 0 here too; otherwise an unreadable file would be reported
  // as a changed one.
  if (readError != 0) return NoSignature(readError);
  if (contentOk != 1) return {TRUST_E_BAD_DIGEST, 0};
  // With signed attributes, the content check compares the file's digest with the one in the
  // attributes, and the signature over those attributes is checked here. Without them, the content
  // check has already verified the signature over the digest.
  if (CMS_signed_get_attr_count(info) > 0 && CMS_SignerInfo_verify(info) != 1) {
    ERR_clear_error();
    return {TRUST_E_BAD_DIGEST, 0};
  }
  const LONG chained = VerifyChain(signer, certs.get(), chain);
  ERR_clear_error();
  return {chained, 0};
}

// A null chain, as after a failed verification, gives csSigners 0 and null pointers, so
// WTHelperGetProvSignerFromChain finds no signer.
std::shared_ptr<TrustState> NewState(WINTRUST_DATA* data, STACK_OF(X509)* chain) {
  auto state = std::make_shared<TrustState>();
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    CRYPT_PROVIDER_CERT cert{};
    cert.cbStruct = sizeof cert;
    cert.pCert = Platform::NewCertificateContext(sk_X509_value(chain, i), nullptr);
    cert.fTrustedRoot = i + 1 == sk_X509_num(chain);
    cert.fSelfSigned = X509_check_issued(sk_X509_value(chain, i), sk_X509_value(chain, i)) == X509_V_OK;
    if (cert.pCert) state->chain.push_back(cert);
  }
  state->signer.cbStruct = sizeof state->signer;
  state->signer.sftVerifyAsOf = Platform::FileTimeFromUnix(static_cast<std::int64_t>(::time(nullptr)));
  state->signer.csCertChain = static_cast<DWORD>(state->chain.size());
  state->signer.pasCertChain = state->chain.empty() ? nullptr : state->chain.data();
  state->data.cbStruct = sizeof state->data;
  state->data.pWintrustData = data;
  state->data.csSigners = state->chain.empty() ? 0 : 1;
  state->data.pasSigners = state->chain.empty() ? nullptr : &state->signer;
  return state;
}

// Has to be the last step, since calls before it may set the last error themselves.
LONG Finish(Outcome outcome) {
  SetLastError(outcome.lastError ? outcome.lastError : static_cast<DWORD>(outcome.result));
  return outcome.result;
}

}  // namespace

namespace Platform {

std::string MakersCaFile() {
  std::u16string path = kDefaultMakersCa;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, kMakersCaValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= sizeof(char16_t)) {
      std::u16string stored(size / sizeof(char16_t), u'\0');
      if (RegQueryValueExW(key, kMakersCaValue, nullptr, &type, reinterpret_cast<BYTE*>(stored.data()), &size) ==
          ERROR_SUCCESS) {
        // Cuts the terminator that the stored size counts: a path of 8 characters stored in 18
        // bytes makes 9 units and ends as 8. A value stored without a terminator keeps its full
        // length.
        stored.resize(std::char_traits<char16_t>::length(stored.c_str()));
        if (!stored.empty()) path = stored;
      }
    }
    RegCloseKey(key);
  }
  std::string native;
  return ToNativePath(path, native) == ERROR_SUCCESS ? native : std::string();
}

}  // namespace Platform

LONG WinVerifyTrust(HWND hwnd, GUID* action, LPVOID data) {
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  if (!action || !(*action == WINTRUST_ACTION_GENERIC_VERIFY_V2)) return Finish({TRUST_E_PROVIDER_UNKNOWN, 0});
  if (!trust) return Finish({static_cast<LONG>(ERROR_INVALID_PARAMETER), 0});
  // Comes before the file checks, as closing needs nothing but the handle.
  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    if (trust->hWVTStateData) Platform::UnregisterHandle(trust->hWVTStateData);
    trust->hWVTStateData = nullptr;
    return Finish({0, 0});
  }
  if (trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile || !trust->pFile->pcwszFilePath)
    return Finish({TRUST_E_SUBJECT_FORM_UNKNOWN, 0});
  std::string native;
  if (const DWORD error = Platform::ToNativePath(trust->pFile->pcwszFilePath, native); error != ERROR_SUCCESS)
    return Finish(NoSignature(error));
  WINTRUST_SIGNATURE_SETTINGS* settings = trust->pSignatureSettings;
  const DWORD index = settings && (settings->dwFlags & WSS_VERIFY_SPECIFIC) ? settings->dwIndex : 0;
  int fd = -1;
  // Null and INVALID_HANDLE_VALUE both mean that no file was passed, and fd stays -1 so that
  // DigestFile opens the path. A passed handle must stay open for the whole call.
  if (HANDLE file = trust->pFile->hFile; file && file != INVALID_HANDLE_VALUE) {
    auto opened = Platform::LookupHandleAs<Platform::FileObject>(file);
    if (!opened) return Finish(NoSignature(ERROR_INVALID_HANDLE));
    fd = opened->Fd();
  }
  CertsPtr chain;
  const Outcome outcome = VerifySignature(native, fd, index, settings, chain);
  // A state is registered for a failed verification too, so each verify request that gets this far
  // needs a later close. Requests refused earlier leave hWVTStateData as it was.
  if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
    auto state = NewState(trust, chain.get());
    state->data.dwError = static_cast<DWORD>(outcome.result);
    trust->hWVTStateData = Platform::RegisterHandle(state);
  }
  return Finish(outcome);
}

// The pointer leads into the registered state, so it must not be used after the close request.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData) {
  auto state = Platform::LookupHandleAs<TrustState>(stateData);
  return state ? &state->data : nullptr;
}

// Accepts the null that the function above may return, and the next one accepts null from here, so
// a caller can chain all three and test the end.
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* provData, DWORD signerIndex,
                                                    BOOL counterSigner, DWORD counterSignerIndex) {
  if (!provData || counterSigner || signerIndex >= provData->csSigners) return nullptr;
  return &provData->pasSigners[signerIndex];
}

CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD certIndex) {
  if (!signer || certIndex >= signer->csCertChain) return nullptr;
  return &signer->pasCertChain[certIndex];
}
