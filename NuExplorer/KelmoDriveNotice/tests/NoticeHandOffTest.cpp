// RunUpdateAsync end to end below the kit: the updater's files checked into
// the Update folder, the launcher's start posted to the main window and run
// by an argument probe.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/KelmoDriveNotice/tests/NoticeFixture.h"
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"
#include "NuExplorer/KelmoDrive/Update/UpdateHandOff.h"
#include "NuExplorer/KelmoDrive/Update/tests/MainWindowQueue.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/ArgumentProbe.h"

namespace fs = std::filesystem;

namespace noticetest {
namespace {

constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";

// The stream is a temporary that closes at the end of its statement, so the bytes are written out
// before the mode is set and before a caller signs the file.
void Write(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// Gives the manager a program folder of signed files, an Update folder and one accepted signer,
// all its own. The posted start is held in m_main until a test runs it, and the launcher it runs
// is a probe that tells its arguments.
class NoticeHandOffTest : public NoticeManagerTest {
 protected:
  void SetUp() override {
    NoticeManagerTest::SetUp();
    // The skip leaves just the base's SetUp; without this test the lines below would go on and
    // write to the machine hive.
    if (IsSkipped()) return;
    const std::u16string ca = Platform::FromNativePath(m_ca.CertFile());
    // REG_SZ data is counted in bytes with its closing zero, hence (size + 1) times the size of a
    // character.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersCA", REG_SZ, ca.c_str(),
                              static_cast<DWORD>((ca.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    m_launcher = std::make_unique<testsupport::ArgumentProbe>(m_programs.Path(), UpdateHandOff::LauncherFileName());
    tstest::SigningCa::Sign(m_launcher->Program(), m_maker);
    Program("Refitter", m_programs.Path());
    Program(UpdateHandOff::UpdaterFileSet().back(), m_programs.Path());
    // Plain data, so it goes in unsigned, unlike the programs around it.
    Write(m_programs.File("strings_localized.json"), "{}", 0644);
    // Replaces the base's manager, whose empty options would fall back to the product's own
    // folders and signer names.
    m_manager = std::make_unique<KelmoDriveNoticeManager>(
        KelmoDriveNoticeManager::Options{File(), &m_ui, m_programs.Path(), Update(), {u"Tavvo Inc."}});
  }
  // Signs after writing, because the signature has to fit the final bytes; a later change to the
  // file breaks it.
  void Program(const std::string& name, const std::string& folder) {
    const std::string path = folder + "/" + name;
    Write(path, "#!/bin/sh\nexit 0\n", 0755);
    tstest::SigningCa::Sign(path, m_maker);
  }
  fs::path Update() const { return fs::path(m_data.Path()) / "Update"; }

  // The space and the quotes in the first address show whether it reaches the launcher as one
  // argument. The empty third field has to arrive as an empty argument and not vanish.
  DownLoadInfo Info() const {
    return {"https://update.test/app pkg \"1\"", "https://update.test/meta", "", "https://update.test/up",
            "https://update.test/up-meta", "9.9"};
  }

  testsupport::TempDir m_programs{"kd-notice-programs"};
  tstest::SigningCa m_ca;
  // Has to stand after m_ca, which issues it: members are initialized in the order of their
  // declaration.
  tstest::Signer m_maker = m_ca.Issue("Tavvo Inc.");
  std::unique_ptr<testsupport::ArgumentProbe> m_launcher;
  MainWindowQueue m_main;
};

// The kit asks for no self-update, so the copy and the post happen within the call and no second
// thread is needed to answer a download.
TEST_F(NoticeHandOffTest, WithoutASelfUpdateTheStartIsPostedBeforeTheCallReturns) {
  ProgramLogLines::Get().Clear();
  m_manager->RunUpdateAsync(Info());
  EXPECT_EQ(ProgramLogLines::Get().Matching("RunUpdateAsync finished").size(), 1u);
  std::unique_ptr<std::function<bool()>> start = m_main.TakeStart();
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(fs::exists(Update() / "Refitter"));
  // The call above just posted the start; the launcher runs when the test calls it here.
  EXPECT_TRUE((*start)());
  const auto got = m_launcher->NextStart(20s);
  ASSERT_TRUE(got.has_value());
  // Names and values alternate after $update, which puts the app address at index 2 and the meta
  // address at index 4, where later tests read them.
  EXPECT_EQ(*got, (std::vector<std::string>{"$update", "$appurl", "https://update.test/app pkg \"1\"", "$appMetaUrl",
                                            "https://update.test/meta", "$backupUrl", ""}));
}

// Three runs in a row: a download that ends after the timeout, one that reports an error and one
// whose file was changed after signing. Only the first may post a start.
TEST_F(NoticeHandOffTest, ASlowDownloadStillHandsOverAndABadOneNever) {
  m_kit->NeedSelfUpdate(true);
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  ProgramLogLines::Get().Clear();
  std::thread run([&] { m_manager->RunUpdateAsync(Info()); });
  auto download = m_kit->TakeDownload();
  ASSERT_TRUE(download.has_value());
  // The clock may move only once the request sleeps in its wait; if it moved earlier, the 10
  // seconds would be gone before the wait began and the join would hang.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(10000);
  run.join();
  Platform::FakeClock::Uninstall();
  EXPECT_EQ(ProgramLogLines::Get().Matching("DownloadUpgrader time out").size(), 1u);
  // Nothing is posted yet, because the timeout ended the wait while the download is still open.
  EXPECT_EQ(m_main.TakeStart(), nullptr);
  // The download completes in the 11th second: copied, and the start posted.
  testsupport::TempDir upgrader{"kd-notice-upgrader"};
  Program("Refitter", upgrader.Path());
  (*download)(upgrader.Path(), 0);
  // The handler ran on this thread, so the copy and the post are complete here.
  EXPECT_NE(m_main.TakeStart(), nullptr);
  EXPECT_TRUE(fs::exists(Update() / UpdateHandOff::LauncherFileName()));
  EXPECT_FALSE(fs::exists(upgrader.Path())) << "the download's folder is removed after the copy";
  // The copy removed the folder, so it is built again for the tampered run.
  fs::create_directories(upgrader.Path());
  Program("Refitter", upgrader.Path());

  // A failed download or a tampered file: nothing is started.
  std::thread failed([&] { m_manager->RunUpdateAsync(Info()); });
  download = m_kit->TakeDownload();
  ASSERT_TRUE(download.has_value());
  (*download)("", 2);
  // An error skips the copy but still signals done, so this join does not have to sit out the 10
  // seconds.
  failed.join();
  EXPECT_EQ(ProgramLogLines::Get().Matching("DownloadUpgrader failed, error code: 2").size(), 1u);
  // The added line changes the content after signing, so the signature no longer fits.
  std::ofstream(upgrader.File("Refitter"), std::ios::app) << "evil\n";
  std::thread tampered([&] { m_manager->RunUpdateAsync(Info()); });
  download = m_kit->TakeDownload();
  ASSERT_TRUE(download.has_value());
  (*download)(upgrader.Path(), 0);
  tampered.join();
  // One look covers both the failed and the tampered run.
  EXPECT_EQ(m_main.TakeStart(), nullptr);
}

// HandleNotices stores the detail with its download info, and this overload of RunUpdateAsync
// finds it by the uuid.
TEST_F(NoticeHandOffTest, TheUserInterfacesUpgradeRunsTheStoredNoticesDownload) {
  m_manager->HandleNotices({noticetest::Update("u", 0)}, false);
  m_manager->RunUpdateAsync(UINoticeDetail{"u"});
  std::unique_ptr<std::function<bool()>> start = m_main.TakeStart();
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE((*start)());
  const auto got = m_launcher->NextStart(20s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at(2), "https://update.test/app");
  // An unknown uuid starts nothing.
  m_manager->RunUpdateAsync(UINoticeDetail{"unknown"});
  EXPECT_EQ(m_main.TakeStart(), nullptr);
}

// CheckAtStartup blocks until the kit answers, so it runs on a second thread while the test plays
// the kit.
TEST_F(NoticeHandOffTest, AForcedUpdateAtStartUpHandsOverAtOnceWithoutAnAlert) {
  std::thread startup([&] { m_manager->CheckAtStartup(); });
  auto last = m_kit->TakeLast();
  ASSERT_TRUE(last.has_value());
  last->onNotice(noticetest::Update("s", 1, 2));
  startup.join();
  EXPECT_TRUE(m_ui.Take().empty()) << "no alert";
  std::unique_ptr<std::function<bool()>> start = m_main.TakeStart();
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE((*start)());
  const auto got = m_launcher->NextStart(20s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at(2), "https://update.test/app");
  // An optional one alerts and starts nothing.
  std::thread optional([&] { m_manager->CheckAtStartup(); });
  last = m_kit->TakeLast();
  ASSERT_TRUE(last.has_value());
  // popupMode 0 would not alert in a check from the page; at startup the optional type is enough.
  last->onNotice(noticetest::Update("o", 0, 0));
  optional.join();
  EXPECT_EQ(m_ui.Take(), std::vector<std::string>{"alert o 0"});
  EXPECT_EQ(m_main.TakeStart(), nullptr);
}

TEST_F(NoticeHandOffTest, TheInformationPageChecksAndUpgradesThroughTheManager) {
  m_manager->ServeInformationPage();
  CInfoSettingHandler info;
  // GetUpdateStatus waits for an answer the test has yet to give, hence the thread. EXPECT stands
  // here instead of ASSERT because a fatal assertion needs a function that returns void, and this
  // one returns a bool.
  const auto status = [&](const NOTICE::NoticeInfo& notice) {
    bool got = true;
    std::thread ask([&] { got = info.GetUpdateStatus(); });
    auto last = m_kit->TakeLast();
    EXPECT_TRUE(last.has_value());
    if (last) last->onNotice(notice);
    ask.join();
    return got;
  };
  EXPECT_TRUE(status(noticetest::Update("i", 0, 0)));
  NOTICE::NoticeInfo old = noticetest::Update("i", 1, 0);
  // 1.0 is below the installed 1.5.0, so even a forced offer gives no update.
  old.version = "1.0";
  EXPECT_FALSE(status(old));
  EXPECT_EQ(m_main.TakeStart(), nullptr);

  // The upgrade asks the kit again before it hands over, so there is a new request to answer.
  std::thread upgrade([&] { info.UpgradeLatestVersion(); });
  auto last = m_kit->TakeLast();
  ASSERT_TRUE(last.has_value());
  last->onNotice(noticetest::Update("i", 0, 0));
  upgrade.join();
  std::unique_ptr<std::function<bool()>> start = m_main.TakeStart();
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE((*start)());
  const auto got = m_launcher->NextStart(20s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at(4), "https://update.test/meta");
  // The services are process-wide and their lambdas hold this test's manager, so they are cleared
  // before it is destroyed.
  CInfoSettingHandler::SetUpdateCheckServices({});
  EXPECT_FALSE(info.GetUpdateStatus()) << "no manager answers";
}

}  // namespace
}  // namespace noticetest
