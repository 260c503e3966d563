// What a refused server delete answers, by the server's error: an item that
// has no server id any more is gone all the same.
#include <gtest/gtest.h>

#include <algorithm>

#include "DriveFixture.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "TestDriveHost.h"

namespace {

class DriveDelete : public DriveTest {
 protected:
  TestDriveHost m_host;
};

TEST_F(DriveDelete, TheServersErrorDecidesWhetherAFailedDeleteStillSucceeds) {
  const struct {
    std::uint32_t error;
    INT result;
    bool removed;
    const char16_t* dialog;
  } cases[] = {
      {100006, 0, true, nullptr},
      {4049, kErrorInternal, false, u"alert_lock_delete_limit"},
      {8, kErrorInternal, false, nullptr},
      {4023, kErrorInternal, false, nullptr},
  };
  Add(u"\\My Drive", NT_FOLDER);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    m_host.ClearNotices();
    CNode* node = Add(u"\\My Drive\\a.txt", NT_FILE, 10);
    CBFSDeleteFileEventParams e;
    e.FileName = u"\\My Drive\\a.txt";
    e.FileContext = node;
    // The test server manager refuses every delete and leaves the error as it is.
    SetServerLastError(c.error);
    EXPECT_EQ(m_drive->FireDeleteFile(&e), c.result);
    EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\a.txt") == nullptr, c.removed);
    const auto dialogs = m_host.TextsOf("dialog");
    EXPECT_EQ(std::find(dialogs.begin(), dialogs.end(), CString(c.dialog ? c.dialog : u"-")) != dialogs.end(),
              c.dialog != nullptr);
  }
}

}  // namespace
