/*
 * Pins down the settings file byte by byte: how key material fills the key record, what the cipher
 * produces, and what a saved file contains. OpenSSL serves as the reference for the cipher, so an
 * error made alike in both directions would still be noticed. Other tests cover empty stores,
 * characters outside the code page, failed saves and concurrent use. Material is always the device
 * identifier followed by the store name, which is why the expected chaining values depend on the
 * name.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/Settings/KelmoDriveSettingManager.h"
#include "NuExplorer/Settings/SettingsCipher.h"
#include "NuExplorer/Settings/tests/SettingsTestSupport.h"
#include "OrbCommon/CStringUtil.h"

namespace {

using namespace settings_test;
using OrbSettingsMgr::KelmoDriveSettingManager;

// Converted the same way as the program's own key material, so the bytes agree.
std::string DeviceId() {
  const CStringA id = OrbCommon::WideToAnsi(OrbCommon::GetPCUniqueID(false));
  return std::string(id.GetString(), id.GetLength());
}

// AES-CFB8 by OpenSSL, as an independent check of the file bytes.
std::string OpenSslCfb8(const std::string& key, const std::string& iv, const std::string& plain, bool encrypt) {
  // Any size other than 16 or 24 selects AES-256, which reads 32 key bytes, so the key must then
  // be that long. The chaining value must have 16 bytes.
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cfb8() : key.size() == 24 ? EVP_aes_192_cfb8()
                                                                                      : EVP_aes_256_cfb8();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Has room for one extra block, though this mode adds no padding; the real length is set from
  // both counts at the end.
  std::string out(plain.size() + 16, '\0');
  int n = 0, tail = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                    reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0);
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// Keeps the permission bits and drops the file type. If stat fails, the test is marked as failed
// and the zeroed record gives 0.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Shows where each byte of the material lands. In the first row 38 bytes split into 32 for the
// key, "Glob" on the length word, which is then overwritten, and "al" at the start of the chaining
// value. The key length steps with the size: 16 bytes give 16, 17 give 24 and 36 give 32. At 36
// bytes the chaining value is still empty, as it starts with the 37th.
TEST(SettingsKey, RecordLayoutOfTheMaterial) {
  const std::string material100(100, 'm');
  std::string longMaterial;
  // Produces printable characters that do not repeat within the first 90, so a copy shifted by
  // even one byte would be noticed.
  for (int i = 0; i < 100; ++i) longMaterial += static_cast<char>('!' + i % 90);
  struct Case {
    std::string material;
    int keyLength;
    std::string key;  // the key field, zero-padded to 32
    std::string iv;   // the first 16 bytes of the chaining value
  } cases[] = {
      {"0123456789abcdef0123456789abcdefGlobal", 32, "0123456789abcdef0123456789abcdef", std::string("al", 2)},
      {"abc", 16, "abc", ""},
      {std::string(16, 'a'), 16, std::string(16, 'a'), ""},
      {std::string(17, 'a'), 24, std::string(17, 'a'), ""},
      {std::string(36, 'b'), 32, std::string(32, 'b'), ""},
      {longMaterial, 32, longMaterial.substr(0, 32), longMaterial.substr(36, 16)},
  };
  for (const Case& c : cases) {
    // Guards on both sides show that nothing lands outside the record.
    struct {
      char before[16];
      AesKeyBlock block;
      char after[16];
    } frame;
    std::memset(frame.before, 0x5A, sizeof frame.before);
    std::memset(frame.after, 0x5A, sizeof frame.after);
    // Filled with a non-zero pattern, so the zeros expected after short material prove that the
    // field was cleared.
    std::memset(frame.block.iv, 0x77, sizeof frame.block.iv);
    OrbSettingsMgr::MakeSettingsKey(frame.block, c.material);
    EXPECT_EQ(frame.block.keyLength, c.keyLength) << c.material;
    std::string key = c.key;
    key.resize(32, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.block.key), 32), key) << c.material;
    std::string iv = c.iv;
    iv.resize(16, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.block.iv), 16), iv) << c.material;
    // Only material of at least 68 bytes fills the whole 32-byte field; the check above covers its
    // first half.
    if (c.material.size() >= 68)
      EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.block.iv), 32), c.material.substr(36, 32));
    EXPECT_EQ(std::string(frame.before, 16), std::string(16, 0x5A));
    EXPECT_EQ(std::string(frame.after, 16), std::string(16, 0x5A));
  }
  // The same material always gives the same key.
  AesKeyBlock a, b;
  OrbSettingsMgr::MakeSettingsKey(a, material100);
  OrbSettingsMgr::MakeSettingsKey(b, material100);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Compares the saved global store with OpenSSL's output for the same text, then reads it back
// through a new manager.
TEST(SettingsFile, GlobalStoreBytesAreTheTextUnderTheDeviceKey) {
  const std::string id = DeviceId();
  // With exactly 32 characters the identifier is the whole key, and the store name starts right
  // behind it.
  ASSERT_EQ(id.size(), 32u);
  const CString path = AccountsPath(u"settings_Global.ini");
  {
    KelmoDriveSettingManager manager(u"Global");
    manager.Load(path);
    manager.m_entries.clear();  // only the one line below
    manager.SetString(u"General", u"AutoLogin", u"true");
    EXPECT_EQ(manager.Save(), 1);
  }
  const std::string plain = "[General]\r\nAutoLogin=true\r\n";
  ASSERT_EQ(plain.size(), 27u);
  // The first four letters of "Global" fall on the length word, so only "al" remains, followed by
  // 14 zeros.
  const std::string iv = std::string("al") + std::string(14, '\0');
  const std::string file = testsupport::ReadFile(Native(path));
  EXPECT_EQ(file, OpenSslCfb8(id, iv, plain, true));
  EXPECT_EQ(OpenSslCfb8(id, iv, file, false), plain);
  // Readable by the owner alone, as the file holds proxy passwords.
  EXPECT_EQ(ModeOf(Native(path)), 0600u);
  EXPECT_EQ(ModeOf(Native(CString(NuUtility::GetAppDataAccountsDir()))), 0700u);

  KelmoDriveSettingManager again(u"Global");
  again.Load(path);
  // Checked twice because Load both keeps the raw entry and fills the field from it.
  EXPECT_EQ(again.GetBool(u"General", u"AutoLogin", 0), 1);
  EXPECT_EQ(again.m_nAutoLogin, 1);
}

// Uses a name long enough to fill the record: 32 + 48 = 80 bytes of material, of which the last 12
// are not used.
TEST(SettingsFile, AccountStoreIsKeyedByItsNameAndRoundTrips) {
  const std::u16string account = u"account-with-a-rather-long-identifier-0123456789";
  const CString path = AccountsPath(account + u"\\settings.ini");
  const std::string text(1, 'x');
  struct Case {
    CString section, key, value;
  } cases[] = {{u"Mount", u"DriveName", u"My Drive = mine"}, {u"Mount", u"DriveLetter", u"Y:"}};
  {
    KelmoDriveSettingManager manager{CString(account)};
    manager.Load(path);
    // DriveName is set before DriveLetter, but the file lists them in sorted order. Its value
    // contains " = ", so a line has to be split at the first equals sign only.
    for (const Case& c : cases) manager.SetString(c.section, c.key, c.value);
    EXPECT_EQ(manager.Save(), 1);
  }
  const std::string material = DeviceId() + Platform::Utf16ToAnsi(account);
  ASSERT_GT(material.size(), 68u);
  AesKeyBlock block;
  OrbSettingsMgr::MakeSettingsKey(block, material);
  const std::string file = testsupport::ReadFile(Native(path));
  // AES chains on blocks of 16 bytes, so just the first half of the 32-byte field is passed on.
  const std::string plain = OpenSslCfb8(std::string(reinterpret_cast<char*>(block.key), 32),
                                        std::string(reinterpret_cast<char*>(block.iv), 16), file, false);
  EXPECT_EQ(plain, "[Mount]\r\nDriveLetter=Y:\r\nDriveName=My Drive = mine\r\n");

  KelmoDriveSettingManager again{CString(account)};
  again.Load(path);
  EXPECT_EQ(U8(again.m_strDriveName), "My Drive = mine");
  EXPECT_EQ(U8(again.m_strDriveLetter), "Y:");
  // Another store name deciphers to other bytes: the defaults apply.
  KelmoDriveSettingManager other(u"Global");
  other.Load(path);
  EXPECT_EQ(U8(other.m_strDriveName), "Tavvo Kelmo Drive");
}

TEST(SettingsFile, EmptyAndOneByteStores) {
  const CString path = AccountsPath(u"empty\\settings.ini");
  KelmoDriveSettingManager manager(u"empty");
  manager.Load(path);  // no file yet
  // With no entries left, Save still succeeds and writes an empty file.
  manager.m_entries.clear();
  EXPECT_EQ(manager.Save(), 1);
  EXPECT_EQ(testsupport::ReadFile(Native(path)), "");
  KelmoDriveSettingManager reloaded(u"empty");
  reloaded.Load(path);
  EXPECT_TRUE(reloaded.m_entries.empty());

  // A one-byte text is enciphered like any other and deciphers back.
  AesKeyBlock block;
  // 32 + 5 = 37 bytes, so exactly one byte of the name reaches the chaining value.
  OrbSettingsMgr::MakeSettingsKey(block, DeviceId() + "empty");
  const std::string one = OrbSettingsMgr::EncipherSettings(block, "[");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(block.iv[0], 'y');  // the 37th byte of the material
  EXPECT_EQ(one, OpenSslCfb8(std::string(reinterpret_cast<char*>(block.key), 32),
                             std::string(reinterpret_cast<char*>(block.iv), 16), "[", true));
  EXPECT_EQ(OrbSettingsMgr::DecipherSettings(block, one), "[");
}

TEST(SettingsFile, TextOutsideTheAnsiCodePageComesBackAsItsDefaultCharacter) {
  const CString path = AccountsPath(u"western.ini");
  // Set before the manager is made, because the thread's code page governs the bytes of both the
  // key material and the text.
  Platform::SetThreadAnsiCodePage(1252);
  {
    KelmoDriveSettingManager manager(u"western");
    manager.Load(path);
    manager.SetString(u"Mount", u"DriveName", u"한글 Café");
    EXPECT_EQ(manager.Save(), 1);
  }
  // The cipher keeps the length, so the file size alone shows one byte per character: 9 for the
  // section line and 19 for the entry.
  EXPECT_EQ(std::filesystem::file_size(Native(path)),
            std::string("[Mount]\r\nDriveName=?? Caf\xE9\r\n").size());
  KelmoDriveSettingManager again(u"western");
  again.Load(path);
  EXPECT_EQ(again.m_strDriveName.Str(), u"?? Café");
  // Put back for later tests on this thread. The checks above are all EXPECT, so this line is
  // reached even when one fails.
  Platform::SetThreadAnsiCodePage(0);
}

// A regular file stands where the store's folder would have to be, so the save cannot succeed. It
// must answer 0, log a single record and leave the blocking file as it was.
TEST(SettingsFile, SaveThatCannotWriteAnswersZeroAndLogs) {
  testsupport::WriteFile(Native(AccountsPath(u"blocker")), "not a folder");
  LogCapture log;
  KelmoDriveSettingManager manager(u"blocked");
  manager.Load(AccountsPath(u"blocker\\settings.ini"));
  EXPECT_EQ(manager.Save(), 0);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, 4);
  EXPECT_EQ(log.records[0].tag, u"Settings");
  EXPECT_EQ(testsupport::ReadFile(Native(AccountsPath(u"blocker"))), "not a folder");

  KelmoDriveSettingManager unloaded(u"nowhere");  // Save before any Load has no path
  EXPECT_EQ(unloaded.Save(), 0);
}

// Four threads change and save one manager at the same time. Each has its own key, so the final
// values do not depend on timing: the last round is i = 39, and 39 % 2 stores 1.
TEST(SettingsFile, OneManagerFromSeveralThreads) {
  const CString path = AccountsPath(u"threads.ini");
  KelmoDriveSettingManager manager(u"threads");
  manager.Load(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&manager, t] {
      const CString key = CString(u"Key") + CString(std::u16string(1, static_cast<char16_t>(u'0' + t)));
      for (int i = 0; i < 40; ++i) {
        manager.SetBool(u"Notification", key, i % 2);
        EXPECT_EQ(manager.Save(), 1);
        // Left to one thread, so that its last value is also known.
        if (t == 0) manager.SetAutoLogin(i % 2);
      }
    });
  }
  // The threads hold the manager by reference and must end before it goes out of scope, and before
  // the file is read.
  for (auto& th : threads) th.join();
  KelmoDriveSettingManager again(u"threads");
  again.Load(path);
  // The default 7 would reveal a key lost when another thread saved.
  for (char16_t t = u'0'; t < u'4'; ++t)
    EXPECT_EQ(again.GetBool(u"Notification", CString(u"Key") + CString(std::u16string(1, t)), 7), 1);
  EXPECT_EQ(again.m_nAutoLogin, 1);
  EXPECT_EQ(again.m_entries.size(), 5u);  // four keys and AutoLogin
}

}  // namespace
