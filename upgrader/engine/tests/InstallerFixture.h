// Refitter runs that end in an installation: the makers' CA in the machine
// registry, the installed product's version, and a test installer published
// as the package with or without its signature.
#pragma once

#include "Platform/Registry/Registry.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/Privileged.h"
#include "upgrader/engine/tests/PackageFixture.h"

namespace refitter_test {

constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";

class InstallationTest : public PackageTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the makers' CA lives in the machine registry, which needs root");
    PackageTest::SetUp();
    const std::string machine = m_dir.File("machine");
    Platform::SetRegistryMachineRoot(machine);
    const std::u16string ca = Platform::FromNativePath(m_ca.CertFile());
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersCA", REG_SZ, ca.c_str(),
                              static_cast<DWORD>((ca.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    SetInstalledVersion(u"2.0.0.0");
    m_extraEnv = {"KELMODRIVE_MACHINE_REGISTRY=" + machine, "KD_TEST_INSTALLER_RECORD=" + m_dir.File("argv.txt")};
  }
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  // The installed product's version, in the upgrader's own registry.
  void SetInstalledVersion(const std::u16string& version) {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", m_dir.File("config").c_str());
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Unimo", u"Version", REG_SZ, version.c_str(),
                              static_cast<DWORD>((version.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }

  // Publishes `installer` as the package and, unless `signer` is null, its
  // signature; `change` alters one byte after signing.
  void PublishInstaller(const std::string& installer, const tstest::Signer* signer, bool change, const json& metadata) {
    m_server.Control("POST", "/control/update/reset");  // no signature of an earlier case
    const std::string copy = m_dir.File("package.bin");
    std::filesystem::copy_file(installer, copy, std::filesystem::copy_options::overwrite_existing);
    std::string bytes = Read(copy);
    std::string signature;
    if (signer) signature = Read(tstest::SigningCa::Sign(copy, *signer));
    if (change) bytes[bytes.size() / 2] ^= 0x01;
    json meta = {{"version", "3.0.0.0"}};
    meta.update(metadata);
    Publish(bytes, {{"fragmentSize", 65536}, {"metadata", meta}});
    if (signer) {
      m_server.Control("POST", "/control/update/publish",
                       {{"channel", "d"}, {"name", "sig.json"},
                        {"package", {{"name", "p.bin.sig"}, {"contentBase64", Base64(signature)}}}});
    }
    std::filesystem::remove(m_dir.File("argv.txt"));
  }

  bool InstallerRan() { return std::filesystem::exists(m_dir.File("argv.txt")); }

  // A download-only run of brand for the published package (into *left):
  // the package is left for an install-only run, which *install describes.
  void DownloadOnly(const char* brand, json* install, RunResult* left) {
    json params = Params(brand);
    params["operation"] = "download_only";
    *left = Run(params);
    ASSERT_FALSE(left->records.empty()) << left->output;
    EXPECT_EQ(left->records.back().download, 100) << left->output;
    *install = params;
    (*install)["operation"] = "install_only";
  }

  tstest::SigningCa m_ca;
};

}  // namespace refitter_test
