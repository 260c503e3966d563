// The operations no manager answers fail, never made to look done.
#include "NuExplorer/DriveService/UnsupportedServerOperations.h"

#include <gtest/gtest.h>

#include <functional>

#include "NuExplorer/ServerManager/ServerLastError.h"
#include "Platform/Win32/Error.h"

namespace {

// The operations a manager answers itself, answered by nothing here.
class Operations : public UnsupportedServerOperations {
 public:
  using UnsupportedServerOperations::UnsupportedServerOperations;
  // The cases below call none of these overrides. They answer zero or null and set no last error.
  int GET(CString, ServerProgressCallback, void*, INT64, INT64) override { return 0; }
  int GET(CString, CString, INT64, INT64) override { return 0; }
  char* GET(CString, int*, INT64, INT64) override { return nullptr; }
  int PROPFIND(CString, CResourceObjectList&, int, CPROPFINDParamater*) override { return 0; }
  int MKCOL(CString, CAPIParameter*) override { return 0; }
  int Delete(CString, CDeleteParameter*) override { return 0; }
  int MOVE(CString, CString, int*, CMOVEParameter*) override { return 0; }
  int GetPathRestriction(CString) override { return 0; }
  SAsyncTransfer* AsyncGET(CString, CString, INT64, INT64) override { return nullptr; }
  int SetModifyTime(CString, FILETIME, CAPIParameter*) override { return 0; }
};

TEST(UnsupportedServerOperations, EachFailsWithItsFailureAnswerAndNotSupported) {
  Operations ops("000000000501");
  // Starts at 0, so the 50 that the CreatePartialUploadSession case looks for has to come from the
  // call.
  std::int32_t error = 0;
  INT64 free = 1, total = 1;
  struct Case {
    const char* name;
    // Runs one operation and returns true if it gave its own failure answer, 0 or a null pointer.
    // The lambdas capture by reference, and the right side of && is evaluated after the call, so
    // the session case reads the error the call has just written: 50, the value of
    // ERROR_NOT_SUPPORTED.
    std::function<bool()> failed;
  } cases[] = {
      {"PUT a file", [&] { return ops.PUT(u"\\My Drive\\a", CString(u"/tmp/x"), nullptr) == 0; }},
      {"PUT bytes", [&] { return ops.PUT(u"\\My Drive\\a", "ab", 2, nullptr) == 0; }},
      {"CreatePartialUploadSession",
       [&] { return !ops.CreatePartialUploadSession(u"\\My Drive\\a", 9, &error, nullptr) && error == 50; }},
      {"GetVolumeSize", [&] { return ops.GetVolumeSize(free, total, nullptr) == 0; }},
      {"AsyncPUT", [&] { return ops.AsyncPUT(u"\\My Drive\\a", u"/tmp/x", nullptr) == nullptr; }},
      {"CheckUpload", [&] { return ops.CheckUpload(u"\\My Drive", u"a", 9, nullptr) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, since the code left by the case before would otherwise satisfy the
    // check below. The check has to follow c.failed(), which makes the call.
    SetServerLastError(0);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(GetServerLastError(), static_cast<std::uint32_t>(ERROR_NOT_SUPPORTED));
  }
}

}  // namespace
