/*
 * Checks which drive letter an account is offered, with the mount table replaced by text that the
 * test writes, so the machine's real mounts do not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "NuExplorer/Accounts/AccountDriveLetters.h"
#include "NuExplorer/Accounts/tests/AccountsTestSupport.h"
#include "Platform/Win32/Volume.h"

using namespace accounts_test;

namespace {

// A global, because the mount source is a plain function pointer and cannot carry the text itself.
std::string g_table;
std::string MountTable() { return g_table; }

// A mount table with the root and the disks of the given letters.
void Mount(const std::u16string& letters) {
  g_table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
  int id = 40;
  for (char16_t letter : letters) {
    // Each line needs its own mount number and device: the first disk gets 40 and 0:41, the second
    // 41 and 0:42. The 22 names the root line as parent.
    const int mount = id++;
    g_table += std::to_string(mount) + " 22 0:" + std::to_string(id) + " / " + Platform::GetDriveMountFolder(letter) +
               " rw - fuse.kelmodrive kelmodrive rw\n";
  }
}

class AccountDriveLettersTest : public ::testing::Test {
 protected:
  void SetUp() override { Platform::SetMountInfoSource(&MountTable); }
  void TearDown() override { Platform::SetMountInfoSource(nullptr); }
};

TEST_F(AccountDriveLettersTest, TheFirstFreeCandidateUnlessKeptOrPreferred) {
  struct Case {
    std::u16string mounted;
    const char16_t* keep;
    const char16_t* preferred;
    const char16_t* expected;
  };
  // The letter to keep wins even while mounted, then a free preferred letter, then the first free
  // candidate. With every candidate mounted, M: is still kept, but a preferred Q: gives an empty
  // text.
  const Case cases[] = {
      {u"W", u"", u"", u"X:"},
      {u"W", u"W:", u"", u"W:"},          // the account's own letter, in use by its disk
      {u"W", u"", u"Q:", u"Q:"},
      {u"WQ", u"", u"Q:", u"X:"},         // a preferred letter in use is passed over
      {u"", u"", u"", u"W:"},
      {u"WXYZ", u"", u"", u"D:"},
      {AccountDriveLetters::kCandidates, u"", u"Q:", u""},
      {AccountDriveLetters::kCandidates, u"M:", u"", u"M:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(CString(c.mounted)) + " keep " + U8(CString(c.keep)) + " preferred " + U8(CString(c.preferred)));
    Mount(c.mounted);
    EXPECT_EQ(AccountDriveLetters::GetFreeDriveLetter(c.keep, c.preferred), CString(c.expected));
  }
  Mount(u"WY");
  // Candidates run W to Z, then D to V. A, B and C are not offered though nothing is mounted
  // there.
  EXPECT_EQ(AccountDriveLetters::ListFreeDriveLetters(u""), CString(u"XZDEFGHIJKLMNOPQRSTUV"));
}

}  // namespace
