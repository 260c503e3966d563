// SigningCa, checked independently with "openssl cms -verify", and the
// structure of what it makes read back with OpenSSL.
#include "testserver/harness/SigningCa.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>

namespace tstest {
namespace {

// The signature is detached, so the signed bytes are passed with -content. -binary keeps them from
// being converted as text, and -purpose any stops the default S/MIME purpose check from rejecting
// a code-signing certificate.
bool OpensslVerifies(const std::string& file, const std::string& caFile) {
  return RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", file + ".sig", "-content", file,
                     "-CAfile", caFile, "-purpose", "any", "-out", "/dev/null"});
}

// Lets unique_ptr release the structure with OpenSSL's own function.
struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};

// Parses the DER file and hands ownership to the caller. A file that can't be opened or parsed
// gives an empty pointer, which the caller has to check; BIO_free accepts null.
std::unique_ptr<CMS_ContentInfo, CmsFree> ReadSignature(const std::string& sigFile) {
  BIO* in = BIO_new_file(sigFile.c_str(), "rb");
  CMS_ContentInfo* cms = in ? d2i_CMS_bio(in, nullptr) : nullptr;
  BIO_free(in);
  return std::unique_ptr<CMS_ContentInfo, CmsFree>(cms);
}

// Gives each test a fresh file to sign and two unrelated authorities, so a signature can be
// checked against the right one and a wrong one.
class SigningCaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.Path() + "/setup.bin";
    std::ofstream(file_, std::ios::binary) << PatternBytes(50000);
  }

  // Opening for both input and output keeps the rest of the content; output alone would truncate
  // the file. Reading moves the position on by one, so the second seek is needed to write over the
  // same byte. XOR with a nonzero value is sure to change it.
  void ChangeOneByte() {
    std::fstream f(file_, std::ios::binary | std::ios::in | std::ios::out);
    char c = 0;
    f.seekg(12345);
    f.get(c);
    f.seekp(12345);
    f.put(char(c ^ 0x5A));
  }

  TempDir dir_;
  std::string file_;
  SigningCa ca_;
  SigningCa other_{"Another Test CA"};
};

TEST_F(SigningCaTest, OpensslVerifiesOnlyTheRightCaTheRightBytesAndAValidSigner) {
  Signer signer = ca_.Issue("Kelmo Test Signer");
  // Same common name but another issuer, so only the chain to the authority tells the two signers
  // apart.
  Signer foreign = other_.Issue("Kelmo Test Signer");
  Signer expired = ca_.Issue("Kelmo Test Signer", {.expired = true});

  EXPECT_EQ(SigningCa::Sign(file_, signer), file_ + ".sig");
  EXPECT_TRUE(OpensslVerifies(file_, ca_.CertFile()));
  EXPECT_FALSE(OpensslVerifies(file_, other_.CertFile()));

  // Each call to Sign replaces the .sig beside the file, so the checks after it concern the newest
  // signature only.
  SigningCa::Sign(file_, foreign);
  EXPECT_TRUE(OpensslVerifies(file_, other_.CertFile()));
  EXPECT_FALSE(OpensslVerifies(file_, ca_.CertFile()));

  SigningCa::Sign(file_, expired);
  EXPECT_FALSE(OpensslVerifies(file_, ca_.CertFile()));

  // A good signature is put back first. The failure below can then come only from the changed byte
  // and not from the expired signer.
  SigningCa::Sign(file_, signer);
  ChangeOneByte();
  EXPECT_FALSE(OpensslVerifies(file_, ca_.CertFile()));
}

TEST_F(SigningCaTest, SignersCarryTheirNameAndTheCodeSigningUsage) {
  Signer signer = ca_.Issue("Kelmo Drive Signer");
  EXPECT_EQ(signer.commonName, "Kelmo Drive Signer");
  BIO* in = BIO_new_file(signer.certFile.c_str(), "r");
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(cert, nullptr);
  char cn[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Kelmo Drive Signer");
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN);
  EXPECT_TRUE(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE);
  // Zero means the certificate is not an authority and so can't issue further certificates.
  EXPECT_EQ(X509_check_ca(cert), 0);
  X509_free(cert);
}

TEST_F(SigningCaTest, SecondSignerAndCounterSignature) {
  Signer first = ca_.Issue("Kelmo Test Signer");
  Signer second = ca_.Issue("Second Signer");
  Signer stamp = other_.Issue("Timestamp Signer");
  // The counter-signer comes from the other authority, yet verification against ca_ alone must
  // still succeed.
  SigningCa::Sign(file_, first, {.second = &second, .counterSigner = &stamp});
  // Both signers verify; the counter-signature lies outside what they sign.
  EXPECT_TRUE(OpensslVerifies(file_, ca_.CertFile()));

  auto cms = ReadSignature(file_ + ".sig");
  ASSERT_TRUE(cms);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
  // The function returns the address of the content pointer, so it is dereferenced: a null there
  // means that no content is embedded.
  EXPECT_EQ(*CMS_get0_content(cms.get()), nullptr);  // detached
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  ASSERT_EQ(sk_CMS_SignerInfo_num(infos), 2);
  // The get1 form returns a list the caller owns, which is why it is released with its
  // certificates at the end. The signer infos above belong to cms and are not freed.
  STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
  EXPECT_EQ(sk_X509_num(certs), 2);  // the two signers, not the counter-signer

  // Signer infos form a DER set, ordered by their encoding: find the first signer's.
  BIO* firstIn = BIO_new_file(first.certFile.c_str(), "r");
  X509* firstCert = PEM_read_bio_X509(firstIn, nullptr, nullptr, nullptr);
  BIO_free(firstIn);
  ASSERT_NE(firstCert, nullptr);
  // The comparison gives 0 on a match. If entry 0 does not match, entry 1 is taken on trust here
  // and confirmed by the check that follows.
  int firstAt = CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(infos, 0), firstCert) == 0 ? 0 : 1;
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, firstAt);
  EXPECT_EQ(CMS_SignerInfo_cert_cmp(info, firstCert), 0);
  X509_free(firstCert);
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* digestOid = nullptr;
  X509_ALGOR_get0(&digestOid, nullptr, nullptr, digest);
  EXPECT_EQ(OBJ_obj2nid(digestOid), NID_sha256);
  // Starting from -1 searches from the first attribute. A negative result means there is none, as
  // is expected of the second signer at 1 - firstAt.
  int at = CMS_unsigned_get_attr_by_NID(info, NID_pkcs9_countersignature, -1);
  ASSERT_GE(at, 0);
  char oid[64] = {};
  // The final 1 asks for the dotted number even though OpenSSL knows a name for this attribute.
  OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(CMS_unsigned_get_attr(info, at)), 1);
  EXPECT_STREQ(oid, "1.2.840.113549.1.9.6");
  EXPECT_LT(CMS_unsigned_get_attr_by_NID(sk_CMS_SignerInfo_value(infos, 1 - firstAt), NID_pkcs9_countersignature, -1), 0);

  // The value is a signer info that names the counter-signer by issuer and
  // serial number, and no embedded certificate is that one.
  BIO* in = BIO_new_file(stamp.certFile.c_str(), "r");
  X509* stampCert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(stampCert, nullptr);
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(info, at), 0);
  ASSERT_EQ(ASN1_TYPE_get(value), V_ASN1_SEQUENCE);
  // Decoding advances the pointer it is given, so a local copy is passed and the attribute's own
  // data pointer stays intact.
  const unsigned char* der = value->value.sequence->data;
  PKCS7_SIGNER_INFO* counter = d2i_PKCS7_SIGNER_INFO(nullptr, &der, value->value.sequence->length);
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(X509_NAME_cmp(counter->issuer_and_serial->issuer, X509_get_issuer_name(stampCert)), 0);
  EXPECT_EQ(ASN1_INTEGER_cmp(counter->issuer_and_serial->serial, X509_get0_serialNumber(stampCert)), 0);
  PKCS7_SIGNER_INFO_free(counter);
  for (int i = 0; i < sk_X509_num(certs); ++i) EXPECT_NE(X509_cmp(sk_X509_value(certs, i), stampCert), 0);
  X509_free(stampCert);
  sk_X509_pop_free(certs, X509_free);
}

}  // namespace
}  // namespace tstest
