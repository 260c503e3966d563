#include <gtest/gtest.h>

#include <string>

#include "NuExplorer/Settings/INISettingStructure.h"
#include "NuExplorer/Settings/tests/SettingsTestSupport.h"

namespace {

using OrbSettingsMgr::INISettingStructure;
using settings_test::U8;

void ParseText(INISettingStructure& store, const std::string& text) {
  store.m_pRawText = reinterpret_cast<const BYTE*>(text.data());
  store.m_nRawLength = static_cast<INT32>(text.size());
  EXPECT_EQ(store.Parse(), 1);
  store.m_pRawText = nullptr;
  store.m_nRawLength = 0;
}

TEST(SettingsStore, ParseAndSerializeTable) {
  struct Case {
    const char* text;
    const char* serialized;
  } cases[] = {
      {"[General]\r\nAutoLogin=Y\r\n", "[General]\r\nAutoLogin=Y\r\n"},
      // Runs of CR and LF are one separator; lines before the first section,
      // lines without "=" and lines starting with "=" are dropped.
      {"Orphan=1\n[General]\r\r\n\nno equals\n=value\nb=2\na=1", "[General]\r\na=1\r\nb=2\r\n"},
      // The first "=" splits; blanks stay in key and value.
      {"[S]\na=b=c\n key = value \n", "[S]\r\n key = value \r\na=b=c\r\n"},
      // The last character of a section line is dropped whatever it is.
      {"[General\nx=1\n[\ny=2\n[Mount]\nz=3", "[Genera]\r\nx=1\r\n[Mount]\r\nz=3\r\n"},
      // Case makes two sections; upper-case letters sort first.
      {"[general]\nk=1\n[General]\nk=2\n", "[General]\r\nk=2\r\n[general]\r\nk=1\r\n"},
      // Two values of one key stay two entries, the smaller first.
      {"[General]\nAutoLogin=true\nAutoLogin=false\nAutoLogin=true\n",
       "[General]\r\nAutoLogin=false\r\nAutoLogin=true\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    INISettingStructure store;
    if (*c.text) ParseText(store, c.text);
    EXPECT_EQ(U8(store.Serialize()), c.serialized) << c.text;
  }
}

TEST(SettingsStore, ParseWithoutTextChangesNothing) {
  INISettingStructure store;
  store.SetString(u"General", u"k", u"v");
  EXPECT_EQ(store.Parse(), 0);
  const char one = 'x';
  store.m_pRawText = reinterpret_cast<const BYTE*>(&one);
  store.m_nRawLength = 0;
  EXPECT_EQ(store.Parse(), 0);
  EXPECT_EQ(U8(store.Serialize()), "[General]\r\nk=v\r\n");
}

TEST(SettingsStore, BooleanLookups) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {{"true", 1}, {"Y", 1}, {"TRUE", 0}, {"1", 0}, {"false", 0}, {"", 0}, {"y", 0}};
  for (const Case& c : cases) {
    INISettingStructure store;
    ParseText(store, std::string("[General]\r\nAutoLogin=") + c.value + "\r\n");
    EXPECT_EQ(store.GetBool(u"General", u"AutoLogin", 7), c.expected) << c.value;
    EXPECT_EQ(store.GetBool(u"General", u"autologin", 7), 7) << "keys compare with case";
    EXPECT_EQ(store.GetBool(u"general", u"AutoLogin", 7), 7);
  }
}

TEST(SettingsStore, DuplicateKeyAnswersSmallestAndUpdateRemovesOnlyIt) {
  INISettingStructure store;
  ParseText(store, "[General]\r\nAutoLogin=true\r\nAutoLogin=false\r\n");
  EXPECT_EQ(store.m_entries.size(), 2u);
  EXPECT_EQ(store.GetBool(u"General", u"AutoLogin", 1), 0);
  store.SetBool(u"General", u"AutoLogin", 1);
  // "false" went; the new "true" equals the old one and is kept once.
  EXPECT_EQ(U8(store.Serialize()), "[General]\r\nAutoLogin=true\r\n");
  store.SetBool(u"General", u"AutoLogin", 0);
  EXPECT_EQ(U8(store.Serialize()), "[General]\r\nAutoLogin=false\r\n");
  EXPECT_EQ(U8(store.GetString(u"General", u"Missing", u"dflt")), "dflt");
}

TEST(SettingsStore, ParseOnlyAddsToWhatIsThere) {
  INISettingStructure store;
  store.SetString(u"Mount", u"DriveName", u"Mine");
  ParseText(store, "[Mount]\nDriveLetter=X:\n");
  EXPECT_EQ(U8(store.Serialize()), "[Mount]\r\nDriveLetter=X:\r\nDriveName=Mine\r\n");
}

}  // namespace
