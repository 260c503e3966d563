// The upload progress display: the combined percentage of the slow uploads,
// until every one has finished or the drive stops it.
#include <gtest/gtest.h>

#include "DriveFixture.h"
#include "OrbNetwork/SessionResult.h"
#include "TestDriveHost.h"

namespace {

constexpr INT64 MB = 1000000;

class UploadProgress : public DriveTest {
 protected:
  TestDriveHost m_host;
};

TEST_F(UploadProgress, TwoUploadsShowTheirCombinedShareUntilBothHaveFinished) {
  OrbNetwork::CTransferState first(static_cast<ULONG_PTR>(100 * MB)), second(static_cast<ULONG_PTR>(100 * MB));
  first.m_llTransferred = 30 * MB;
  second.m_llTransferred = 70 * MB;
  m_drive->StartUploadProgress(&first);
  m_drive->StartUploadProgress(&second);
  EXPECT_TRUE(m_host.WaitForNotice("progress", u"50")) << "30 + 70 of 2 x 100 MB";
  first.m_lFinished = 1;
  second.m_lFinished = 1;
  EXPECT_TRUE(m_host.WaitForNotice("progress closed", CString()));
  // A later slow upload starts a display of its own.
  OrbNetwork::CTransferState third(static_cast<ULONG_PTR>(10 * MB));
  third.m_llTransferred = 1 * MB;
  m_drive->StartUploadProgress(&third);
  EXPECT_TRUE(m_host.WaitForNotice("progress", u"10"));
  m_drive->StopUploadProgress();
  EXPECT_EQ(m_host.TextsOf("progress closed").size(), 2u) << "stopping closes it";
}

}  // namespace
