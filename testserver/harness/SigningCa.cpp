/*
 * Makes a certificate authority for tests and signs files with the certificates it issues. The
 * constructor writes a self-signed certificate and its key as PEM files, Issue reads them back to
 * certify a new signer, and Sign reads the signer's files and writes a detached CMS signature next
 * to the signed file. A Signer holds only a name and paths, so its files must still exist when
 * Sign runs. OpenSSL errors end in Fail, which throws.
 */
#include "testserver/harness/SigningCa.h"

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tstest {

namespace {

// Takes the OpenSSL free function as a template argument, so the pointers below need no stored
// deleter and free their object when an error throws.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;

const long kDay = 24 * 60 * 60;

[[noreturn]] void Fail(const std::string& what) {
  std::string detail;
  // Empties OpenSSL's error queue, oldest entry first, so that nothing is left over for a later
  // message. Two entries come out as ": first; second".
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    detail += std::string(detail.empty() ? ": " : "; ") + buf;
  }
  throw std::runtime_error("SigningCa: " + what + detail);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("cannot make a key");
  return key;
}

void AddExtension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) Fail(std::string("cannot add extension ") + value);
  // X509_add_ext puts a copy into the certificate, so this one still has to be freed.
  X509_EXTENSION_free(ext);
}

// A certificate for key, issued by issuer (itself when null) and valid from
// fromDays to toDays around now.
CertPtr NewCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                long fromDays, long toDays) {
  CertPtr cert(X509_new());
  BIGNUM* serial = BN_new();
  // Version 2 means X.509 v3, which extensions need. The serial number is random with up to 63
  // bits, so certificates of one issuer do not clash in practice. The days become seconds relative
  // to now: -1 gives -86400, a day ago.
  bool ok = cert && serial && X509_set_version(cert.get(), 2) && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * kDay) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * kDay) && X509_set_pubkey(cert.get(), key);
  // Freed before the check because Fail does not return; BN_free accepts null.
  BN_free(serial);
  if (!ok) Fail("cannot fill a certificate");
  // Points into the certificate and must not be freed. For a self-signed certificate it is also
  // the issuer's name.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name))
    Fail("cannot name a certificate");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension code its subject and issuer: "hash" is computed from the subject's public
  // key, which is set by now, and "keyid:always" copies the key identifier out of the issuer's
  // certificate.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  AddExtension(cert.get(), ctx, NID_subject_key_identifier, "hash");
  if (ca) {
    AddExtension(cert.get(), ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), ctx, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), ctx, NID_ext_key_usage, "codeSigning");
    AddExtension(cert.get(), ctx, NID_authority_key_identifier, "keyid:always");
  }
  // Has to be the last step, because the signature covers the names, dates and extensions set
  // above.
  if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) Fail("cannot sign a certificate");
  return cert;
}

void WritePem(const std::string& certFile, X509* cert, const std::string& keyFile, EVP_PKEY* key) {
  BioPtr c(BIO_new_file(certFile.c_str(), "w"));
  BioPtr k(BIO_new_file(keyFile.c_str(), "w"));
  // The key is written without a passphrase, so ReadKey can load it without asking for one.
  if (!c || !k || !PEM_write_bio_X509(c.get(), cert) ||
      !PEM_write_bio_PrivateKey(k.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    Fail("cannot write " + certFile);
}

CertPtr ReadCert(const std::string& file) {
  BioPtr in(BIO_new_file(file.c_str(), "r"));
  // A file that does not open and one without a certificate both give null here and end in the
  // same error.
  CertPtr cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) Fail("cannot read " + file);
  return cert;
}

KeyPtr ReadKey(const std::string& file) {
  BioPtr in(BIO_new_file(file.c_str(), "r"));
  KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) Fail("cannot read " + file);
  return key;
}

// The DER of a signer info over `bytes` without signed attributes, as a
// counter-signature carries it; the signer's certificate is not included.
std::vector<unsigned char> CounterSignerInfo(const Signer& signer, const ASN1_OCTET_STRING* signature) {
  CertPtr cert = ReadCert(signer.certFile);
  KeyPtr key = ReadKey(signer.keyFile);
  // What gets counter-signed is the signature value of the first signer, not the file's content.
  // The BIO reads that memory in place, without a copy.
  BioPtr data(BIO_new_mem_buf(signature->data, signature->length));
  Pkcs7Ptr p7(PKCS7_sign(cert.get(), key.get(), nullptr, data.get(),
                         PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOCERTS));
  if (!p7) Fail("cannot counter-sign");
  // Belongs to p7, which holds just this one signer. Only this part is encoded, and the PKCS7
  // around it is thrown away.
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, so it has to be released
  // with OPENSSL_free.
  int len = info ? i2d_PKCS7_SIGNER_INFO(info, &der) : -1;
  if (len <= 0) Fail("cannot encode the counter-signature");
  std::vector<unsigned char> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

}  // namespace

SigningCa::SigningCa(const std::string& commonName) {
  certFile_ = dir_.Path() + "/ca.pem";
  keyFile_ = dir_.Path() + "/ca.key";
  KeyPtr key = NewKey();
  // No issuer and its own key make it self-signed. The validity starts a day back, so a slightly
  // different clock does not matter.
  CertPtr cert = NewCert(commonName, key.get(), nullptr, key.get(), true, -1, 30);
  WritePem(certFile_, cert.get(), keyFile_, key.get());
}

Signer SigningCa::Issue(const std::string& commonName, const SignerOptions& options) {
  CertPtr caCert = ReadCert(certFile_);
  KeyPtr caKey = ReadKey(keyFile_);
  KeyPtr key = NewKey();
  // An expired certificate ran from ten days ago until yesterday; any other is valid from
  // yesterday for 30 more days.
  CertPtr cert = options.expired ? NewCert(commonName, key.get(), caCert.get(), caKey.get(), false, -10, -1)
                                 : NewCert(commonName, key.get(), caCert.get(), caKey.get(), false, -1, 30);
  // The counter keeps the files apart, even when two signers have the same common name.
  std::string base = dir_.Path() + "/signer-" + std::to_string(++issued_);
  Signer signer{commonName, base + ".pem", base + ".key"};
  WritePem(signer.certFile, cert.get(), signer.keyFile, key.get());
  return signer;
}

std::string SigningCa::Sign(const std::string& file, const Signer& signer, const SignOptions& options) {
  const int flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
  // CMS_PARTIAL leaves the structure open, so signers can be added before CMS_final computes the
  // signatures.
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
  if (!cms) Fail("cannot start a signature");
  std::vector<std::pair<CertPtr, KeyPtr>> signers;
  signers.emplace_back(ReadCert(signer.certFile), ReadKey(signer.keyFile));
  if (options.second) signers.emplace_back(ReadCert(options.second->certFile), ReadKey(options.second->keyFile));
  CMS_SignerInfo* first = nullptr;
  for (auto& [cert, key] : signers) {
    CMS_SignerInfo* info = CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags | CMS_PARTIAL);
    if (!info) Fail("cannot add a signer");
    // Remembers the first signer, the one a counter-signature is attached to. It belongs to cms
    // and is not freed here.
    if (!first) first = info;
  }
  // Opened as binary, and with CMS_BINARY among the flags, so line ends are signed exactly as they
  // are in the file.
  BioPtr content(BIO_new_file(file.c_str(), "rb"));
  if (!content || !CMS_final(cms.get(), content.get(), nullptr, flags)) Fail("cannot sign " + file);
  if (options.counterSigner) {
    // Unsigned attributes lie outside the signature, so the signed message stays valid.
    std::vector<unsigned char> der = CounterSignerInfo(*options.counterSigner, CMS_SignerInfo_get0_signature(first));
    // The bytes are a complete DER sequence already, and V_ASN1_SEQUENCE has them stored as they
    // are.
    if (!CMS_unsigned_add1_attr_by_NID(first, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, der.data(), int(der.size())))
      Fail("cannot add the counter-signature");
  }
  std::string sigFile = file + ".sig";
  BioPtr out(BIO_new_file(sigFile.c_str(), "wb"));
  // Written as DER. The signature is detached, so the content is not in it and a verifier needs
  // the signed file as well.
  if (!out || !i2d_CMS_bio(out.get(), cms.get())) Fail("cannot write " + sigFile);
  return sigFile;
}

}  // namespace tstest
