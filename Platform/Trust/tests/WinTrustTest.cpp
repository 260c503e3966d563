/*
 * Runs WinVerifyTrust on temporary files signed by certificate authorities made for the tests, and
 * checks certificate name lookup on its own. Verify does one full round: it builds the request,
 * takes the result and last error, reads the signer's name through the WTHelper functions and
 * closes the state. The fixture points the machine registry at a temporary directory and names its
 * own CA there, so those tests need root; the name test runs without the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Platform/Registry/Registry.h"
#include "Platform/Trust/WinTrust.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/Privileged.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::u16string WindowsPath(const std::string& native) { return Platform::FromNativePath(native); }

struct Verified {
  LONG result;
  DWORD lastError;
  DWORD secondary;
  std::u16string signer;  // of the state, when the result is 0
};

// One WinVerifyTrust of the signature at `index`, with its state read and closed.
Verified Verify(const std::string& file, DWORD index = 0, HANDLE opened = nullptr) {
  const std::u16string path = WindowsPath(file);
  WINTRUST_FILE_INFO info{sizeof(WINTRUST_FILE_INFO), path.c_str(), opened, nullptr};
  WINTRUST_SIGNATURE_SETTINGS settings{};
  settings.cbStruct = sizeof settings;
  settings.dwIndex = index;
  settings.dwFlags = WSS_VERIFY_SPECIFIC | WSS_GET_SECONDARY_SIG_COUNT;
  // A value that no signature here produces, so a count that was not written stands out.
  settings.cSecondarySigs = 99;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.pSignatureSettings = &settings;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // Braces evaluate left to right, so the last error is read straight after the call and
  // cSecondarySigs once it is filled. Function arguments in parentheses would have no such fixed
  // order.
  Verified out{WinVerifyTrust(nullptr, &action, &data), GetLastError(), settings.cSecondarySigs, {}};
  if (out.result == 0) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
    EXPECT_NE(cert, nullptr);
    if (cert) {
      char16_t name[128];
      CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128);
      out.signer = name;
    }
    EXPECT_EQ(WTHelperGetProvSignerFromChain(provider, 1, FALSE, 0), nullptr);
  }
  // Failed verifications register a state as well, so the close does not depend on the result.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
  EXPECT_EQ(data.hWVTStateData, nullptr);
  return out;
}

class WinTrustTest : public ::testing::Test {
 protected:
  // The machine root is redirected first, so SetMakersCa writes into the temporary directory and
  // not into the machine's own registry.
  void SetUp() override {
    if (::geteuid() != 0)
      KD_SKIP_UNPRIVILEGED("naming the makers' CA in the temporary machine registry needs root (HKEY_LOCAL_MACHINE)");
    Platform::SetRegistryMachineRoot(m_dir.Path() + "/machine");
    SetMakersCa(m_ca.CertFile());
  }
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  // Returns void because ASSERT_EQ leaves the function with a plain return. The size is in bytes
  // and counts the terminator: a path of 20 characters is stored as 42.
  static void SetMakersCa(const std::string& pem) {
    const std::u16string path = WindowsPath(pem);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing", u"MakersCA", REG_SZ,
                              path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }

  std::string File(const std::string& name, const std::string& bytes = "program bytes\n") {
    const std::string path = m_dir.Path() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  tstest::TempDir m_dir;
  tstest::SigningCa m_ca;
};

// The broken files each miss one condition of a good signature, and the last error tells apart the
// cases that share TRUST_E_NOSIGNATURE.
TEST_F(WinTrustTest, OutcomesOfOneSignature) {
  tstest::SigningCa other("Somebody Else CA");
  const tstest::Signer good = m_ca.Issue("Tavvo Inc.");
  const tstest::Signer expired = m_ca.Issue("Tavvo Inc.", {.expired = true});
  // The same signer name from another CA, so a matching name alone must not earn trust.
  const tstest::Signer foreign = other.Issue("Tavvo Inc.");

  const std::string signedFile = File("good.bin");
  tstest::SigningCa::Sign(signedFile, good);
  const std::string changed = File("changed.bin");
  tstest::SigningCa::Sign(changed, good);
  // Same length as the signed content with the last byte different, so the digest is what catches
  // it.
  WriteFile(changed, "program bytes\r");
  const std::string expiredFile = File("expired.bin");
  tstest::SigningCa::Sign(expiredFile, expired);
  const std::string foreignFile = File("foreign.bin");
  tstest::SigningCa::Sign(foreignFile, foreign);
  const std::string unsignedFile = File("unsigned.bin");
  const std::string damaged = File("damaged.bin");
  WriteFile(damaged + ".sig", "0\x82 not a signature");
  const std::string folder = m_dir.Path() + "/folder";
  fs::create_directory(folder);
  WriteFile(folder + ".sig", "");
  // Here the signature remains and its file is gone, so the error comes from opening the file to
  // digest it. For nothing.bin neither exists, and the error comes from the check of the path.
  tstest::SigningCa::Sign(File("gone.bin"), good);
  fs::remove(m_dir.Path() + "/gone.bin");

  struct Case {
    std::string file;
    LONG result;
    DWORD lastError;
  } cases[] = {
      {signedFile, 0, 0},
      {changed, TRUST_E_BAD_DIGEST, static_cast<DWORD>(TRUST_E_BAD_DIGEST)},
      {expiredFile, CERT_E_EXPIRED, static_cast<DWORD>(CERT_E_EXPIRED)},
      {foreignFile, CERT_E_UNTRUSTEDROOT, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)},
      {unsignedFile, TRUST_E_NOSIGNATURE, static_cast<DWORD>(TRUST_E_NOSIGNATURE)},
      {damaged, TRUST_E_NOSIGNATURE, static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
      {m_dir.Path() + "/gone.bin", TRUST_E_NOSIGNATURE, ERROR_FILE_NOT_FOUND},
      {m_dir.Path() + "/nothing.bin", TRUST_E_NOSIGNATURE, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Verified v = Verify(c.file);
    EXPECT_EQ(v.result, c.result);
    EXPECT_EQ(v.lastError, c.lastError);
    if (c.result == 0) EXPECT_EQ(v.signer, u"Tavvo Inc.");
  }
  // A signature of a folder: the folder cannot be read as a file.
  tstest::SigningCa::Sign(signedFile, good);
  // The signature is well formed, so verification gets as far as reading the folder. Opening a
  // folder for reading works, the read then fails with EISDIR, and that becomes
  // ERROR_ACCESS_DENIED.
  fs::copy_file(signedFile + ".sig", folder + ".sig", fs::copy_options::overwrite_existing);
  const Verified v = Verify(folder);
  EXPECT_EQ(v.result, TRUST_E_NOSIGNATURE);
  EXPECT_EQ(v.lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(WinTrustTest, EachSignatureIsVerifiedByItsIndex) {
  const tstest::Signer first = m_ca.Issue("Tavvo Inc.");
  tstest::SigningCa other("Somebody Else CA");
  const tstest::Signer foreign = other.Issue("Tavvo Cloud Inc.");
  const std::string file = File("two.bin");
  tstest::SigningCa::Sign(file, first, {.second = &foreign});

  // Signer infos form a set, which DER sorts by encoding, so the signing order does not tell which
  // one gets index 0. The checks below accept either order.
  const Verified a = Verify(file, 0);
  const Verified b = Verify(file, 1);
  EXPECT_EQ(a.secondary, 1u);
  EXPECT_EQ(b.secondary, 1u);
  // One of the two is trusted, the other chains to a foreign CA.
  const bool firstIsPrimary = a.result == 0;
  EXPECT_EQ((firstIsPrimary ? b : a).result, CERT_E_UNTRUSTEDROOT);
  EXPECT_EQ((firstIsPrimary ? a : b).signer, u"Tavvo Inc.");
  EXPECT_EQ(Verify(file, 2).result, TRUST_E_NOSIGNATURE);
}

TEST_F(WinTrustTest, AnOpenFileIsReadThroughItsHandle) {
  const std::string file = File("running.bin");
  tstest::SigningCa::Sign(file, m_ca.Issue("Tavvo Inc."));
  HANDLE opened = CreateFileW(WindowsPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  // Another file takes the path; the open one is still the signed one.
  const std::string other = File("other.bin", "other program\n");
  // The rename replaces the directory entry while the open handle keeps the signed content. The
  // ".sig" file stays in place, so both calls below use the same signature and differ in the bytes
  // they digest.
  fs::rename(other, file);
  EXPECT_EQ(Verify(file, 0, opened).result, 0);
  EXPECT_EQ(Verify(file).result, TRUST_E_BAD_DIGEST);
  CloseHandle(opened);
}

// The signature and the digest still hold; the missing CA file alone turns the result into
// CERT_E_UNTRUSTEDROOT.
TEST_F(WinTrustTest, WithoutTheMakersCaNothingIsTrusted) {
  const std::string file = File("good.bin");
  tstest::SigningCa::Sign(file, m_ca.Issue("Tavvo Inc."));
  SetMakersCa(m_dir.Path() + "/missing-ca.pem");
  EXPECT_EQ(Verify(file).result, CERT_E_UNTRUSTEDROOT);
}

TEST_F(WinTrustTest, StatesAreClosedAndRequestsChecked) {
  const std::string file = File("good.bin");
  tstest::SigningCa::Sign(file, m_ca.Issue("Tavvo Inc."));
  const std::size_t handles = Platform::OpenHandleCount();
  for (int i = 0; i < 3; ++i) Verify(file);
  EXPECT_EQ(Platform::OpenHandleCount(), handles);

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUnionChoice = 2;  // a catalogue member: not offered here
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), TRUST_E_SUBJECT_FORM_UNKNOWN);
  // The request keeps its unsupported union choice, so the result shows that the action is checked
  // before the request.
  GUID other = action;
  other.Data1 ^= 1;
  EXPECT_EQ(WinVerifyTrust(nullptr, &other, &data), TRUST_E_PROVIDER_UNKNOWN);
}

// Lengths count the terminator: the signer's name has 14 characters and gives 15, the issuer's has
// 11 and gives 12. A buffer of 6 takes the 5 characters of the first word and the terminator.
TEST(CertificateNames, SizesAndShortBuffers) {
  tstest::TempDir dir;
  tstest::SigningCa ca("Makers \u00c4 CA");
  const tstest::Signer signer = ca.Issue("Tavvo \u00c5ngstr\u00f6m");
  FILE* in = std::fopen(signer.certFile.c_str(), "r");
  ASSERT_NE(in, nullptr);
  X509* x509 = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  ASSERT_NE(x509, nullptr);
  PCCERT_CONTEXT cert = Platform::NewCertificateContext(x509, nullptr);
  // The context must keep its own hold on the certificate, as the name lookups below come after
  // this release.
  X509_free(x509);
  ASSERT_NE(cert, nullptr);

  EXPECT_EQ(CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), 15u);
  char16_t name[32];
  EXPECT_EQ(CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 32), 15u);
  EXPECT_EQ(std::u16string(name), u"Tavvo \u00c5ngstr\u00f6m");
  EXPECT_EQ(CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 6), 6u);
  EXPECT_EQ(std::u16string(name), u"Tavvo");
  EXPECT_EQ(CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 32), 12u);
  EXPECT_EQ(std::u16string(name), u"Makers \u00c4 CA");
  EXPECT_EQ(CertGetNameStringW(nullptr, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 32), 1u);
  EXPECT_EQ(name[0], 0);
  CertFreeCertificateContext(cert);
}

}  // namespace
