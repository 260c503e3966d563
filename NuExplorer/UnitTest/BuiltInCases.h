// The built-in developer test cases that the general test dialog runs. Each
// runs on a pool thread and answers its result text.
#pragma once

#include <string>

namespace UnitTest {

// Thread and cache probes.
std::u16string AsyncCallCase();
std::u16string FireAndForgetCase();
std::u16string LruCacheCase();

// Library and text probes.
std::u16string ChronoDateCase();
std::u16string SqliteThreadingModeCase();
std::u16string AppVersionCase();
std::u16string ToStringCase();
std::u16string TesselLogCase();
std::u16string TempCase();

// File digests and time texts.
std::u16string HashCase();
std::u16string LocalTimeStringCase();
std::u16string FolderTimesCase();
std::u16string TimeDisplayCase();
std::u16string FileTimeFormatCase();

// The call statistics.
std::u16string ResetStatisticsCase();
std::u16string PrintStatisticsCase();

}  // namespace UnitTest
