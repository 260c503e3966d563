// The operations no manager answers fail, never made to look done.
#include "NuExplorer/DriveService/UnsupportedServerOperations.h"

#include <gtest/gtest.h>

#include <functional>

#include "NuExplorer/ServerLastError.h"
#include "Platform/Win32/Error.h"

namespace {

TEST(UnsupportedServerOperations, EachFailsWithItsFailureAnswerAndNotSupported) {
  UnsupportedServerOperations ops("000000000501");
  CResourceObjectList list;
  int length = 5, copied = 1;
  std::int32_t error = 0;
  INT64 free = 1, total = 1;
  struct Case {
    const char* name;
    std::function<bool()> failed;
  } cases[] = {
      {"GET streamed", [&] { return ops.GET(u"\\My Drive\\a", nullptr, nullptr, 0, 9) == 0; }},
      {"GET to a file", [&] { return ops.GET(u"\\My Drive\\a", CString(u"/tmp/x"), 0, 9) == 0; }},
      {"GET to memory", [&] { return ops.GET(u"\\My Drive\\a", &length, 0, 9) == nullptr && length == 0; }},
      {"PROPFIND", [&] { return ops.PROPFIND(u"\\", list, 1, nullptr) == 0 && list.GetCount() == 0; }},
      {"MKCOL", [&] { return ops.MKCOL(u"\\My Drive\\a", nullptr) == 0; }},
      {"Delete", [&] { return ops.Delete(u"\\My Drive\\a", nullptr) == 0; }},
      {"MOVE", [&] { return ops.MOVE(u"\\My Drive\\a", u"\\My Drive\\b", &copied, nullptr) == 0 && copied == 0; }},
      {"PUT a file", [&] { return ops.PUT(u"\\My Drive\\a", CString(u"/tmp/x"), nullptr) == 0; }},
      {"PUT bytes", [&] { return ops.PUT(u"\\My Drive\\a", "ab", 2, nullptr) == 0; }},
      {"CreatePartialUploadSession",
       [&] { return !ops.CreatePartialUploadSession(u"\\My Drive\\a", 9, &error, nullptr) && error == 50; }},
      {"GetVolumeSize", [&] { return ops.GetVolumeSize(free, total, nullptr) == 0; }},
      {"GetPathRestriction", [&] { return ops.GetPathRestriction(u"\\My Drive\\a") == -1; }},
      {"AsyncGET", [&] { return ops.AsyncGET(u"\\My Drive\\a", u"/tmp/x", 0, 9) == nullptr; }},
      {"AsyncPUT", [&] { return ops.AsyncPUT(u"\\My Drive\\a", u"/tmp/x", nullptr) == nullptr; }},
      {"CheckUpload", [&] { return ops.CheckUpload(u"\\My Drive", u"a", 9, nullptr) == 0; }},
      {"SetModifyTime", [&] { return ops.SetModifyTime(u"\\My Drive\\a", FILETIME{}, nullptr) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetServerLastError(0);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(GetServerLastError(), static_cast<std::uint32_t>(ERROR_NOT_SUPPORTED));
  }
}

}  // namespace
