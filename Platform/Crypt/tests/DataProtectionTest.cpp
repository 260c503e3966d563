/*
 * Checks that CryptProtectData and CryptUnprotectData bring data and description back unchanged,
 * and that they refuse altered blobs, other entropy, another user's key and a key file with loose
 * permissions. Two helpers wrap the calls, copy the result into a std::string, free the returned
 * buffer and keep the error code. The fixture points XDG_CONFIG_HOME into a temporary folder, so
 * the key file is looked for there. A test that touches the key file has to seal something first,
 * as the fixture creates no key itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Platform/Crypt/DataProtection.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FormatMessage.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

struct Sealed {
  bool ok = false;
  DWORD error = 0;
  std::string bytes;
};

// The result borrows the string's buffer, so the string must outlive it and stay unchanged while
// it is in use.
DATA_BLOB Blob(const std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

Sealed Protect(const std::string& data, const char16_t* description, const std::string* entropy) {
  DATA_BLOB in = Blob(data), out{}, extra{};
  if (entropy) extra = Blob(*entropy);
  Sealed result;
  result.ok = CryptProtectData(&in, description, entropy ? &extra : nullptr, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &out);
  // Read straight after the call, before another call can replace the last error.
  result.error = result.ok ? 0 : GetLastError();
  if (result.ok) {
    result.bytes.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
  }
  return result;
}

Sealed Unprotect(const std::string& blob, const std::string* entropy, std::u16string* description = nullptr) {
  DATA_BLOB in = Blob(blob), out{}, extra{};
  if (entropy) extra = Blob(*entropy);
  LPWSTR text = nullptr;
  Sealed result;
  result.ok = CryptUnprotectData(&in, description ? &text : nullptr, entropy ? &extra : nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out);
  result.error = result.ok ? 0 : GetLastError();
  if (result.ok) {
    result.bytes.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    // Copied out before the next line frees the text.
    if (description) *description = text;
    LocalFree(text);
  }
  return result;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  std::string KeyFolder() const { return m_dir.Path() + "/config/kelmodrive/protect"; }
  std::string KeyFile() const { return KeyFolder() + "/user.key"; }

  testsupport::TempDir m_dir{"kd-protect"};
  // Must stay below m_dir: members are built in declaration order, and this initializer already
  // needs the folder's path.
  testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir.Path() + "/config").c_str()};
};

TEST_F(DataProtectionTest, SealsAndOpensWithDescriptionAndEntropy) {
  const std::string entropy = "salt of the caller";
  // The explicit length 3 matters, since without it the string would end at the leading zero byte
  // and repeat the empty case.
  for (const std::string& data : {std::string("pass:w@rd%"), std::string(), std::string("\0\1\2", 3)}) {
    Sealed sealed = Protect(data, u"upgrader_proxy_password", &entropy);
    ASSERT_TRUE(sealed.ok) << sealed.error;
    // Searching for an empty string would match at position 0, so the empty case looks for three
    // other bytes instead.
    EXPECT_EQ(sealed.bytes.find(data.empty() ? std::string("\xff\xfe\xfd") : data), std::string::npos);
    std::u16string description;
    Sealed opened = Unprotect(sealed.bytes, &entropy, &description);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.bytes, data);
    EXPECT_EQ(description, u"upgrader_proxy_password");
  }
  // Two seals of the same text differ (fresh salt and nonce).
  EXPECT_NE(Protect("same", nullptr, nullptr).bytes, Protect("same", nullptr, nullptr).bytes);

  struct stat st;
  // lstat, unlike stat, would report a link as a link, so the regular-file check below also rules
  // that out.
  ASSERT_EQ(::lstat(KeyFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::lstat(KeyFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataProtectionTest, ChangedBlobsAndOtherEntropyDoNotOpen) {
  const std::string entropy = "e1", other = "e2";
  Sealed sealed = Protect("secret", u"desc", &entropy);
  ASSERT_TRUE(sealed.ok);
  // Inverts the lowest bit of one byte in a copy; the length and all other bytes stay as they
  // were.
  auto flipped = [&](std::size_t at) {
    std::string copy = sealed.bytes;
    copy[at] ^= 1;
    return copy;
  };
  struct Case {
    const char* name;
    std::string blob;
    const std::string* entropy;
  } cases[] = {
      {"other entropy", sealed.bytes, &other},
      {"no entropy", sealed.bytes, nullptr},
      {"changed description", flipped(37), &entropy},
      {"changed cipher text", flipped(sealed.bytes.size() - 20), &entropy},
      {"changed tag", flipped(sealed.bytes.size() - 1), &entropy},
      {"cut short", sealed.bytes.substr(0, sealed.bytes.size() - 1), &entropy},
      {"clear text", "secret", &entropy},
      {"empty", "", &entropy},
  };
  for (const Case& c : cases) {
    Sealed opened = Unprotect(c.blob, c.entropy);
    EXPECT_FALSE(opened.ok) << c.name;
    // Damage, wrong entropy and foreign input must all give the same code.
    EXPECT_EQ(opened.error, NTE_BAD_DATA) << c.name;
  }
}

TEST_F(DataProtectionTest, AnotherUsersBlobDoesNotOpen) {
  Sealed sealed = Protect("secret", u"desc", nullptr);
  ASSERT_TRUE(sealed.ok);
  // Another configuration folder plays the second user, because the key that sealed the blob does
  // not lie under it.
  testsupport::ScopedEnv otherUser("XDG_CONFIG_HOME", (m_dir.Path() + "/other").c_str());
  Sealed opened = Unprotect(sealed.bytes, nullptr);
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.error, NTE_BAD_DATA);
}

TEST_F(DataProtectionTest, KeyThatOthersCanReachIsRefused) {
  Sealed sealed = Protect("secret", nullptr, nullptr);
  ASSERT_TRUE(sealed.ok);
  // Each mode adds one bit to 0600: group read, read for others, group write. One such bit must
  // block opening and sealing alike.
  for (mode_t mode : {0640, 0604, 0620}) {
    ASSERT_EQ(::chmod(KeyFile().c_str(), mode), 0);
    EXPECT_EQ(Unprotect(sealed.bytes, nullptr).error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << std::oct << mode;
    EXPECT_EQ(Protect("x", nullptr, nullptr).error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << std::oct << mode;
  }
  ASSERT_EQ(::chmod(KeyFile().c_str(), 0600), 0);
  // The old blob opens again, so the refusals above did not replace the key.
  EXPECT_TRUE(Unprotect(sealed.bytes, nullptr).ok);

  // A link in the key's place is not followed.
  ASSERT_EQ(::rename(KeyFile().c_str(), (KeyFolder() + "/moved").c_str()), 0);
  // The link leads to the same key with mode 0600, so only the link itself can cause the refusal.
  ASSERT_EQ(::symlink((KeyFolder() + "/moved").c_str(), KeyFile().c_str()), 0);
  EXPECT_EQ(Unprotect(sealed.bytes, nullptr).error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
