/*
 * Checks the user interface language taken from the locale variables, and the conversion between
 * local and UTC file times. Both depend on process-wide environment variables, so these are
 * replaced through ScopedEnv around each case. The language can also be set for a single thread,
 * which then no longer follows the environment.
 */
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/LocalFileTime.h"
#include "Platform/Win32/UILanguage.h"
#include "testsupport/ScopedEnv.h"

namespace {

using testsupport::ScopedEnv;

}  // namespace

TEST(UILanguage, ComesFromTheLocaleEnvironment) {
  // The strings stand in order of precedence, and null means unset. In "ja:ko" the first entry
  // wins over LC_ALL; an empty LANGUAGE is passed over, so LC_ALL decides. "C", "POSIX" and
  // unknown languages end at 1033.
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    LANGID id;
  } cases[] = {
      {nullptr, nullptr, nullptr, "ko_KR.UTF-8", 1042},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", 1041},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", 2052},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", 1028},
      {nullptr, nullptr, nullptr, "zh_HK.UTF-8", 1028},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", 1031},
      {nullptr, nullptr, nullptr, "en_GB.UTF-8@euro", 2057},
      {nullptr, nullptr, nullptr, "pt_BR", 1046},
      {nullptr, nullptr, nullptr, "fr", 1036},
      {nullptr, nullptr, nullptr, "C", 1033},
      {nullptr, nullptr, nullptr, "POSIX", 1033},
      {nullptr, nullptr, nullptr, "xx_YY", 1033},
      {nullptr, nullptr, nullptr, nullptr, 1033},
      {"ja:ko", "de_DE.UTF-8", nullptr, "en_US.UTF-8", 1041},
      {"", "ko_KR.UTF-8", "de_DE", "en_US.UTF-8", 1042},
      {nullptr, nullptr, "de_DE", "ko_KR", 1031},
  };
  for (const Case& c : cases) {
    // All four are set in every case; otherwise a value from the host could win over the one under
    // test.
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), d("LANG", c.lang);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.id) << (c.lang ? c.lang : "-");
  }
}

TEST(UILanguage, AThreadsLanguageIsItsOwnOnceSet) {
  ScopedEnv a("LANGUAGE", "ko"), b("LC_ALL", nullptr), m("LC_MESSAGES", nullptr), d("LANG", nullptr);
  LANGID first = 0;
  LANGID set = 0;
  LANGID kept = 0;
  // A new thread has no language of its own yet, so the first call shows the user's. The results
  // are read after join, which makes the plain variables enough.
  std::thread([&] {
    first = GetThreadUILanguage();
    set = SetThreadUILanguage(1033);
    // Zero changes nothing and returns the language in force.
    kept = SetThreadUILanguage(0);
  }).join();
  EXPECT_EQ(first, 1042);
  EXPECT_EQ(set, 1033);
  EXPECT_EQ(kept, 1033);
  // Another thread still has the user's.
  EXPECT_EQ(GetThreadUILanguage(), 1042);
  InitMUILanguage(1041);
  EXPECT_EQ(GetMUILanguage(), 1041);
}

// The chosen zones have no daylight saving time, so the expected values hold on whatever day the
// test runs.
TEST(LocalFileTime, UsesTheZonesCurrentOffset) {
  const ULONGLONG local = 133000000000000000ull;  // 2022-06-18 04:26:40
  const ULONGLONG hour = 3600ull * Platform::kFileTimeTicksPerSecond;
  struct Case {
    const char* zone;
    ULONGLONG utc;
  } cases[] = {{"Asia/Seoul", local - 9 * hour}, {"UTC", local}, {"America/Caracas", local + 4 * hour}};
  // Seoul is nine hours ahead, so its UTC value is 9 * 3600 * 10^7 = 324000000000 ticks smaller;
  // Caracas is four hours behind, so its value is larger. Converting back must give the starting
  // value exactly.
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.zone);
    FILETIME in = Platform::FileTimeFromUInt64(local), out{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&in, &out)) << c.zone;
    EXPECT_EQ(Platform::FileTimeToUInt64(out), c.utc) << c.zone;
    FILETIME back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&out, &back));
    EXPECT_EQ(Platform::FileTimeToUInt64(back), local);
  }
}

TEST(LocalFileTime, RefusesTimesOutOfRange) {
  ScopedEnv tz("TZ", "Asia/Seoul");
  // One tick after the start of 1601 minus nine hours would be negative, so the call must fail
  // instead of wrapping around.
  FILETIME early = Platform::FileTimeFromUInt64(1), out{};
  EXPECT_FALSE(LocalFileTimeToFileTime(&early, &out));
  // The top bit is set, which is beyond the range of valid file times.
  FILETIME huge = Platform::FileTimeFromUInt64(0x8000000000000000ull);
  EXPECT_FALSE(LocalFileTimeToFileTime(&huge, &out));
}
