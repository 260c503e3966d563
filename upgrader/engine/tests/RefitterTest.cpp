// Refitter run as the update kit runs it: a parameters file, both pipes read
// by the kit, the update service for the metadata.
#include "upgrader/engine/tests/RefitterFixture.h"

namespace {

using namespace refitter_test;

TEST_F(RefitterTest, AdmissionOfARunAlone) {
  const std::string metaPath = "/update/c/update.json";
  // Self-update without its URLs: refused before any metadata request.
  ExpectRefusal(Run({{"brand", "a1"}, {"isUpdater", true}, {"downloadinfourl", m_update.at("metadataUrl")}}), -240001,
                "Updater url empty!");
  EXPECT_EQ(RequestsFor(metaPath), 0);

  // A full run with neither an update nor a metadata URL.
  ExpectRefusal(Run({{"brand", "a2"}, {"version", "1.0"}}), -240003,
                "Local AppVer : 1.0\nDownloadInfoUrl :  .\nNo package to download or Upgrader is running?");

  // Install-only alone is admitted without metadata; its package is missing.
  RunResult installOnly = Run({{"brand", "a3"}, {"operation", "install_only"}});
  ExpectAdmitted(installOnly);
  ASSERT_EQ(installOnly.records.size(), 1u);
  EXPECT_EQ(installOnly.records[0].install, -220003);
  EXPECT_TRUE(installOnly.Error("Install-only operation aborted, setup package not found."));
  EXPECT_EQ(RequestsFor(metaPath), 0);

  // No update is needed, but a metadata URL is there: admitted.
  json same = FullRun("a4");
  same["version"] = "3.0.0.0";
  RunResult admitted = Run(same);
  ExpectAdmitted(admitted);
  EXPECT_TRUE(admitted.Logged("CheckUpdate result : 1"));
  EXPECT_EQ(admitted.records.front().download, 1);
  EXPECT_EQ(RequestsFor(metaPath), 1) << "the check's metadata is kept for the download";

  // A self-update with both URLs.
  json updater = FullRun("a5");
  updater["isUpdater"] = true;
  ExpectAdmitted(Run(updater));
}

TEST_F(RefitterTest, AdmissionWhileAnotherUpgraderRuns) {
  // The first upgrader is held in its download's metadata request.
  json hold = m_server.Control("POST", "/control/update/publish",
                               {{"channel", "h"}, {"name", "hold.json"}, {"raw", R"({"version":"3.0.0.0"})"}});
  m_server.Control("PUT", "/control/update/faults",
                   {{"rules", json::array({{{"path", "/update/h/hold.json"}, {"kind", "error"}, {"status", 500}, {"times", 1}},
                                           {{"path", "/update/h/hold.json"}, {"kind", "latency"}, {"latencyMs", 60000}}})}});
  testsupport::Child holder;
  UpgraderKit holderKit(u"holder");
  ASSERT_TRUE(Start(holder, holderKit,
                    {{"brand", "holder"},
                     {"version", "1.0.0.0"},
                     {"downloadinfourl", hold.at("metadataUrl")},
                     {"downloadUrl", "https://127.0.0.1:1/p.exe"}}))
      << holder.Describe();
  ASSERT_TRUE(holderKit.WaitForLog("StartUpgrade")) << holder.Describe();
  ASSERT_TRUE(holderKit.WaitForLog("getRemoteFile try backup ver url")) << holder.Describe();

  ExpectRefusal(Run({{"brand", "b1"}, {"operation", "install_only"}}), -240002,
                "Upgrader is running when attempting install-only operation.");
  ExpectRefusal(Run(FullRun("b2")), -240003,
                "Local AppVer : 1.0.0.0\nDownloadInfoUrl : " + m_update.at("metadataUrl").get<std::string>() +
                    " .\nNo package to download or Upgrader is running?");
  json updater = FullRun("b3");
  updater["isUpdater"] = true;
  ExpectAdmitted(Run(updater));
  EXPECT_EQ(holder.Running(), true);
}

TEST_F(RefitterTest, EndingsBeforeTheDownload) {
  // No total size in the document.
  json sizeless = FullRun("e1");
  sizeless["downloadinfourl"] = m_server.Control("POST", "/control/update/publish",
                                                 {{"channel", "c"}, {"name", "nosize.json"}, {"raw", R"({"version":"3.0.0.0"})"}})
                                    .at("metadataUrl");
  RunResult noSize = Run(sizeless);
  ExpectAdmitted(noSize);
  ASSERT_FALSE(noSize.records.empty());
  EXPECT_EQ(noSize.records.back().install, -220002) << noSize.output;
  EXPECT_TRUE(noSize.Error("Total size is null."));
  EXPECT_TRUE(noSize.Logged("download file path: C:\\"));

  // No source pair loads: the walk ends with the empty-package-path ending.
  m_server.Control("PUT", "/control/update/faults",
                   {{"rules", json::array({{{"path", "/update/c/"}, {"match", "prefix"}, {"kind", "error"}, {"status", 502}}})}});
  json walk = FullRun("e2");
  walk["downloadinfobackupurl"] = json::array(
      {{{"metaUrl", m_server.UpdateBase() + "/update/c/backup.json"}, {"appUrl", "https://127.0.0.1:1/b.exe"}, {"seq", 10}}});
  RunResult none = Run(walk);
  ExpectAdmitted(none);
  ASSERT_FALSE(none.records.empty());
  EXPECT_EQ(none.records.back().download, -210001) << none.output;
  EXPECT_EQ(none.records.back().downloadDone, 1);
  EXPECT_TRUE(none.Error("download error version file failed ,strExePath is empty"));
  EXPECT_TRUE(none.Logged("getRemoteFile try backup ver url " + m_server.UpdateBase() + "/update/c/backup.json"));
}

TEST_F(RefitterTest, ASmallFileSystemHasNoRoomForThePackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string small = m_dir.File("small");
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) GTEST_SKIP() << "no tmpfs here";
  m_server.Control("POST", "/control/update/publish",
                   {{"channel", "c"}, {"name", "update.json"}, {"metadata", {{"version", "3.0.0.0"}, {"totalSize", 5}}}});
  RunResult run = Run(FullRun("s1"), small);
  ::umount2(small.c_str(), MNT_DETACH);
  ExpectAdmitted(run);
  ASSERT_FALSE(run.records.empty());
  EXPECT_EQ(run.records.back().install, -220001) << run.output;
  EXPECT_TRUE(run.Error("space is not enough"));
}

TEST_F(RefitterTest, StartedByHandWithoutItsParametersItSaysSoAndDeletesNothing) {
  // A user's notes, a private file that holds no parameters, a link, a
  // folder, a missing file, nothing at all: each stays as it was, and the
  // program ends at once (no pipe wait) with its usage line.
  const std::string notes = m_dir.File("notes.txt");
  testsupport::WriteFile(notes, "my notes\n");
  ::chmod(notes.c_str(), 0644);
  const std::string secret = m_dir.File("secret.txt");
  testsupport::WriteFile(secret, "not json\n");
  ::chmod(secret.c_str(), 0600);
  const std::string link = m_dir.File("link.json");
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{notes}, "it is no private file of this user's (mode 0600, no link)"},
      {{secret}, "it holds no parameters"},
      {{link}, "it is no private file of this user's (mode 0600, no link)"},
      {{m_dir.File("home")}, "it is no private file of this user's (mode 0600, no link)"},
      {{m_dir.File("missing.json")}, "it cannot be opened"},
      {{}, "no parameters file is named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::vector<std::string> argv = {REFITTER_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Child run;
    ASSERT_TRUE(run.Start({.argv = argv, .env = Environment()})) << run.Describe();
    EXPECT_EQ(run.Wait(30s), 2) << run.Describe();
    EXPECT_NE(run.Errors().find("Refitter: no parameters taken: " + c.problem + "\nusage: Refitter PARAMETERS-FILE\n"),
              std::string::npos)
        << run.Describe();
    EXPECT_EQ(run.Errors().find("pipe"), std::string::npos) << run.Describe();
  }
  EXPECT_EQ(testsupport::ReadFile(notes), "my notes\n");
  EXPECT_EQ(testsupport::ReadFile(secret), "not json\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(RefitterTest, KitsThatNeverConnectOrCloseEarly) {
  // Never connects: each pipe is dropped after its 3000 ms, and the run ends.
  testsupport::Child alone;
  ASSERT_TRUE(alone.Start({.argv = {REFITTER_PATH, Params({{"brand", "n1"}}, "params-n1")}, .env = Environment()}));
  EXPECT_EQ(alone.Wait(30s), 0) << alone.Describe();
  EXPECT_NE(alone.Errors().find("Log pipe connection timed out."), std::string::npos) << alone.Describe();
  EXPECT_NE(alone.Errors().find("Progress pipe connection timed out."), std::string::npos) << alone.Describe();

  // Closes the progress pipe at once: the first record ends both phases.
  testsupport::Child run;
  UpgraderKit kit(u"n2");
  json same = FullRun("n2");
  ASSERT_TRUE(Start(run, kit, same)) << run.Describe();
  kit.CloseProgress();
  kit.LogUntilClosed(30s);
  EXPECT_EQ(run.Wait(30s), 0) << run.Describe();
  EXPECT_NE(run.Errors().find("The other end of the pipe has been closed."), std::string::npos) << run.Describe();
  EXPECT_TRUE(kit.SawLog("download finished .")) << run.Describe();
  EXPECT_TRUE(kit.SawLog("install finished ."));
}

TEST_F(RefitterTest, WithoutAProgressPipeTheRunEndsOnceStarted) {
  // Somebody else serves the progress pipe's name.
  HANDLE taken = CreateNamedPipeW(u"\\\\.\\pipe\\HeraldUpgraderPipe_c1", PIPE_ACCESS_OUTBOUND, 0, 1, 0, 0, 0, nullptr);
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  testsupport::Child run;
  ASSERT_TRUE(run.Start({.argv = {REFITTER_PATH, Params({{"brand", "c1"}, {"operation", "install_only"}}, "params-c1")},
                         .env = Environment()}));
  UpgraderKit kit(u"c1");
  ASSERT_TRUE(UpgraderKit::WaitForPipe(UpgraderKit::LogPipeName(u"c1"), 20s));
  ASSERT_TRUE(kit.ConnectLog());
  kit.LogUntilClosed(30s);
  EXPECT_EQ(run.Wait(30s), 0) << run.Describe();
  CloseHandle(taken);
  // "Failed to create pipe." went out before the log pipe was connected.
  EXPECT_TRUE(kit.SawLog("StartUpgrade")) << run.Describe();
  EXPECT_TRUE(kit.SawLog("download finished ."));
  EXPECT_TRUE(kit.SawLog("install finished ."));
}

TEST_F(RefitterTest, AFailedDownloadMovesOnToTheBackupPair) {
  json backup = m_server.Control("POST", "/control/update/publish",
                                 {{"channel", "b"}, {"name", "update.json"},
                                  {"package", {{"name", "p.exe"}, {"content", "backup installer"}}},
                                  {"metadata", {{"version", "3.0.0.0"}}}});
  json run = FullRun("w1");
  run["downloadUrl"] = m_server.UpdateBase() + "/update/c/missing.exe";
  run["downloadinfobackupurl"] = json::array(
      {{{"metaUrl", backup.at("metadataUrl")}, {"appUrl", m_server.UpdateBase() + "/update/b/missing.exe"}, {"seq", 10}}});
  RunResult result = Run(run);
  ExpectAdmitted(result);
  ASSERT_GE(result.records.size(), 3u) << result.output;
  // The start, and again the switch to the backup pair.
  EXPECT_EQ(result.records[0].download, 1);
  EXPECT_EQ(std::count_if(result.records.begin(), result.records.end(), [](const auto& r) { return r.download == 1 && r.install == 0; }), 2);
  EXPECT_TRUE(result.Logged("getRemoteFile try backup ver url success " + backup.at("metadataUrl").get<std::string>()));
  // No package arrived from either pair, so the last one fails its check.
  EXPECT_EQ(result.records.back().install, -220004);
  EXPECT_TRUE(result.Error("check setup package fail"));
}

}  // namespace
