// Registration scripts against the file-backed registry of a temporary
// user folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Com/ComModule.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/tests/ServerLibrary.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using Lines = std::vector<std::u16string>;

// Each test starts from an empty registry: the configuration folder is pointed at a new temporary
// directory, and Classes() returns an empty list until a script has written something.
class RegistrarTest : public ::testing::Test {
 protected:
  HRESULT Run(const char16_t* script, bool registering) {
    Platform::RegistrarOptions options;
    options.registering = registering;
    // With perUser set, HKCR in a script lands under HKCU\Software\Classes, the key Classes()
    // dumps.
    options.perUser = true;
    options.replacements = {{u"MODULE", u"C:\\lib\\x.so"}};
    return Platform::RunRegistrarScript(script, options);
  }
  static Lines Classes() {
    Lines lines = com_test::Dump(HKEY_CURRENT_USER, u"Software\\Classes");
    // Dump gives the registry's own order; sorting lets the expected lists be written in one fixed
    // order.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // Must stay declared before m_env, whose initializer reads its path; destruction runs the other
  // way, so the directory outlives the setting that names it.
  testsupport::TempDir m_config{"kd-registrar"};
  testsupport::ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.Path().c_str()};
};

constexpr char16_t kScript[] = uR"(HKCR
{
  NoRemove Kept
  {
    ForceRemove 'Two  Blanks' = s '%MODULE% 100%%'
    {
      val Count = d 7
      val Quote = s 'it''s'
    }
    Plain
    {
      Inner = s 'x'
    }
  }
}
)";

TEST_F(RegistrarTest, KeysValuesAndFlagsBothWays) {
  ASSERT_EQ(Run(kScript, true), S_OK);
  EXPECT_EQ(Classes(), (Lines{u"Kept", u"Kept\\Plain", u"Kept\\Plain\\Inner", u"Kept\\Plain\\Inner\\@ = s 'x'",
                              u"Kept\\Two  Blanks", u"Kept\\Two  Blanks\\@ = s 'C:\\lib\\x.so 100%'",
                              u"Kept\\Two  Blanks\\Count = d 7", u"Kept\\Two  Blanks\\Quote = s 'it's'"}));
  // ForceRemove takes away what was there before.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\Kept\\Two  Blanks\\Stale", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Run(kScript, true), S_OK);
  // The same eight lines as after the first run; a surviving Stale key would make nine.
  EXPECT_EQ(Classes().size(), 8u);
  // A plain key holding a key of its own stays; NoRemove stays.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\Kept\\Plain\\Other", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Run(kScript, false), S_OK);
  // Inner goes because it has no subkeys, Plain stays because of Other, and the ForceRemove key
  // goes with its values.
  EXPECT_EQ(Classes(), (Lines{u"Kept", u"Kept\\Plain", u"Kept\\Plain\\Other"}));
  // Unregistering what is not there is no failure.
  EXPECT_EQ(Run(kScript, false), S_OK);
}

TEST_F(RegistrarTest, AScriptThatCannotBeReadWritesNothing) {
  // In turn: an open quote, an unknown root, a name without a replacement, an unknown value type,
  // and a nameless val in a block left open.
  for (const char16_t* script : {u"HKCR { Key = s 'open", u"HKXX { }", u"HKCR { Key = s '%NOSUCH%' }",
                                 u"HKCR { Key = q 'x' }", u"HKCR { Key { val = s 'x' }"}) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(script));
    EXPECT_EQ(Run(script, true), static_cast<HRESULT>(0x80020009L));
    // Key comes before the error in four of the scripts, so a reader that wrote as it went would
    // leave it here.
    EXPECT_TRUE(Classes().empty());
  }
}

TEST(ComModuleTest, GuidTextIsBracedUpperCase) {
  // The last eight bytes are printed in order with a dash after the second, so 0x9A, 0x65 become
  // "9A65".
  const GUID guid = {0x7A93F78A, 0xE606, 0x4865, {0x9A, 0x65, 0x98, 0xB1, 0x0F, 0x61, 0x9F, 0x5D}};
  EXPECT_EQ(Platform::GuidText(guid), u"{7A93F78A-E606-4865-9A65-98B10F619F5D}");
}

}  // namespace
