// A pushed share reaching a mounted personal-storage drive through the
// drive's dispatch: the shared folder joins the sharing view as a shortcut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/tests/MountRecords.h"
#include "NuExplorer/QUILLET/tests/PersonalDriveMount.h"
#include "Platform/Text/CodePage.h"

namespace {

using tstest::json;

using ShareViewsDispatch = PersonalDriveMount;

TEST_F(ShareViewsDispatch, ASharingAddedNoticeAddsTheFoldersShortcutToTheView) {
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})}});
  Mount();
  ASSERT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk"}));
  ASSERT_EQ(access(At("My Drive/Links").c_str(), F_OK), 0);
  NotifyData notice = Record("add_sharing", u"Links");
  notice.resourceType = u"folder";
  DriveDoNotify(*m_drive, notice);
  EXPECT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk", "Links.lnk"}));
  EXPECT_NE(Read("Share/Sharing/Links.lnk").find(Platform::Utf16ToUtf16LeBytes(u"W:\\My Drive\\Links")),
            std::string::npos);
}

}  // namespace
