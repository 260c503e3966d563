// The service steps against a scripted service manager on a private system
// bus, with a temporary unit folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/Service/ServiceManager.h"
#include "nsisplugin/tests/PluginFixture.h"
#include "nsisplugin/tests/ScriptedSystemd.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/Privileged.h"

namespace {

using namespace nsisplugin_test;
namespace fs = std::filesystem;

// Runs the plugin's service exports as root against a bus, a manager and a unit folder of the
// test's own. Images need a separate folder, because the code under test refuses those that other
// users could replace.
class ServiceSteps : public PluginTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("services are made by root");
    PluginTest::SetUp();
    ASSERT_TRUE(m_bus.started()) << m_bus.Describe();
    ASSERT_TRUE(m_manager.Ready());
    fs::create_directories(m_dir.File("units"));
    // Images only root can change: a folder of root's in the first of these
    // places that no other user can write to (a clone may live under /tmp).
    const std::string name = "kd-service-images-" + std::to_string(::getpid());
    // Tried in order; the last is the folder of the test program itself.
    for (const fs::path& base : {fs::path("/run"), fs::path("/var/lib"), fs::canonical("/proc/self/exe").parent_path()}) {
      std::error_code error;
      m_images = base / name;
      // create_directories returns false for a folder that already exists, so one left by someone
      // else is passed over. The chmod makes the mode independent of the umask.
      if (!fs::create_directories(m_images, error) || ::chmod(m_images.c_str(), 0755) != 0) continue;
      // Asks the product's own check about a real file in the folder, so the tests agree with it
      // on what counts as writable by root alone. The return leaves m_images set for the test and
      // for TearDown.
      if (Platform::IsRootOnlyWritable(Image("probe", m_images))) return;
      fs::remove_all(m_images, error);
    }
    // Cleared so that TearDown has nothing to remove.
    m_images.clear();
    FAIL() << "no folder of root's that only root can write to";
  }
  void TearDown() override {
    if (!m_images.empty()) fs::remove_all(m_images);
  }
  std::vector<std::string> Environment() const override {
    // Points the host process at the private bus and the temporary unit folder, in place of the
    // machine's own.
    std::vector<std::string> env = PluginTest::Environment();
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + m_bus.Address());
    env.push_back("KELMODRIVE_UNIT_FOLDER=" + m_dir.File("units"));
    return env;
  }
  // A minimal script made executable by chmod, whatever the umask. The manager here starts
  // nothing, so its content doesn't matter.
  std::string Image(const std::string& name, const fs::path& folder) {
    const std::string path = (folder / name).string();
    testsupport::WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string Unit(const std::string& name) { return testsupport::ReadFile(m_dir.File("units/" + name + ".service")); }
  // The log's entries without their line ends and leading blanks, so that tests can compare whole
  // lines.
  std::vector<std::string> Entries() {
    std::vector<std::string> lines;
    for (std::string e : LogEntries()) {
      while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
      lines.push_back(e.substr(e.find_first_not_of(' ')));
    }
    return lines;
  }

  // The order matters: the manager connects to the bus's address while it is constructed, and it
  // is destroyed first, while the bus still runs.
  testsupport::PrivateBus m_bus;
  ScriptedSystemd m_manager{m_bus.Address()};
  fs::path m_images;
};

using Lines = std::vector<std::string>;

TEST_F(ServiceSteps, ANewServiceIsWrittenEnabledAndStarted) {
  // A quote, a blank, a dollar and a percent sign each have a meaning in a unit's ExecStart line,
  // so this folder name tests the escaping of all of them.
  fs::create_directories(m_images / "a \"b\" $c%d");
  const std::string image = Image("svc.exe", m_images / "a \"b\" $c%d");
  ASSERT_EQ(Host({"push", image, "call", "RegisterService"}).exitCode, 0);
  EXPECT_EQ(Entries(), (Lines{"Service:svc  does not exist", "Service:svc start sucessfully"})) << LogText();
  const std::string unit = Unit("svc");
  std::string quoted = image;
  // The eight characters "b" $c%d turn into their unit file form: a backslash before each quote,
  // and the dollar and percent signs doubled.
  quoted.replace(quoted.find("\"b\" $c%d"), 8, "\\\"b\\\" $$c%%d");
  // The line breaks on both sides make this match a whole line, not a part of one.
  EXPECT_NE(unit.find("\nExecStart=\"" + quoted + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
  // The reload has to come first, as systemd learns of a new unit file that way before it can
  // enable or start it.
  EXPECT_EQ(m_manager.Calls(), (Lines{"Reload", "EnableUnitFiles svc.service", "StartUnit svc.service"}));
  EXPECT_TRUE(m_manager.IsActive("svc.service"));
}

TEST_F(ServiceSteps, ARunningServiceIsStoppedAndStartedAgain) {
  const std::string image = Image("svc.exe", m_images);
  // Names another program than the image pushed below. That the text survives shows that an
  // existing unit is restarted without being rewritten.
  testsupport::WriteFile(m_dir.File("units/svc.service"), "[Service]\nExecStart=/old\n");
  struct Case {
    bool active;
    Lines log;
    Lines calls;
  } cases[] = {{true, {"Service:svc start sucessfully"}, {"StopUnit svc.service", "StartUnit svc.service"}},
               {false, {"Service:svc is already stopped", "Service:svc start sucessfully"}, {"StartUnit svc.service"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    fs::remove(LogPath());
    // The manager's list grows through the whole test, so each case compares just what was added
    // after this count: the second case skips the two calls of the first.
    const std::size_t before = m_manager.Calls().size();
    // Also makes the unit known to GetUnit, even when it is set inactive.
    m_manager.SetActive("svc.service", c.active);
    Host({"push", image, "call", "RegisterService"});
    EXPECT_EQ(Entries(), c.log) << LogText();
    const Lines calls = m_manager.Calls();
    EXPECT_EQ(Lines(calls.begin() + static_cast<long>(before), calls.end()), c.calls);
    EXPECT_EQ(Unit("svc"), "[Service]\nExecStart=/old\n") << "kept as it was";
  }
}

TEST_F(ServiceSteps, AnImageOthersCanChangeIsRefused) {
  // The temporary folder is writable by everyone; then a folder of root's
  // that its group may write.
  fs::create_directories(m_images / "group");
  ::chmod((m_images / "group").c_str(), 0775);
  // Both files are called svc.exe, so the service is svc each time. The files themselves have mode
  // 0755; it is the folder around them that gets them refused.
  for (const std::string& image : {Image("svc.exe", m_dir.File("work")), Image("svc.exe", m_images / "group")}) {
    SCOPED_TRACE(image);
    fs::remove(LogPath());
    Host({"push", image, "call", "RegisterService"});
    EXPECT_EQ(Entries(), (Lines{"Service:svc  does not exist", "Service:svc Create fail,5"})) << LogText();
    EXPECT_FALSE(fs::exists(m_dir.File("units/svc.service")));
  }
  // Nothing there: one line, the manager not asked.
  fs::remove(LogPath());
  Host({"push", (m_images / "none.exe").string(), "call", "RegisterService"});
  EXPECT_EQ(Entries(), (Lines{(m_images / "none.exe").string() + "is not exist"}));
  // The list was not reset, so this covers the two refused images as well: none of the three runs
  // got as far as a recorded call.
  EXPECT_EQ(m_manager.Calls(), Lines{});
}

TEST_F(ServiceSteps, UninstallStopsAndDeletes) {
  struct Case {
    bool active;
    // The stop is asked for just when the unit runs; disabling and then reloading happen either
    // way.
    Lines calls;
  } cases[] = {{true, {"StopUnit svc.service", "DisableUnitFiles svc.service", "Reload"}},
               {false, {"DisableUnitFiles svc.service", "Reload"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    fs::remove(LogPath());
    // Written anew for each case, since the case before deleted it.
    testsupport::WriteFile(m_dir.File("units/svc.service"), "[Service]\n");
    const std::size_t before = m_manager.Calls().size();
    m_manager.SetActive("svc.service", c.active);
    Host({"push", "svc", "call", "UnInstallService"});
    EXPECT_EQ(Entries(), (Lines{"Start uninstall service name: svc", "Uninstall service svc successfully",
                                "End uninstall service svc"}))
        << LogText();
    const Lines calls = m_manager.Calls();
    EXPECT_EQ(Lines(calls.begin() + static_cast<long>(before), calls.end()), c.calls);
    EXPECT_FALSE(fs::exists(m_dir.File("units/svc.service")));
  }
  // An unknown service: the start, the open failure and the end only.
  fs::remove(LogPath());
  Host({"push", "nosvc", "call", "UnInstallService"});
  EXPECT_EQ(Entries(), (Lines{"Start uninstall service name: nosvc", "Service:nosvc Open(uninstall) fail,1060",
                              "End uninstall service nosvc"}))
      << LogText();
  // A manager that refuses the stop keeps the unit.
  fs::remove(LogPath());
  testsupport::WriteFile(m_dir.File("units/svc.service"), "[Service]\n");
  m_manager.SetActive("svc.service", true);
  // The scripted access error should come out as code 5 in the log. Nothing resets the failure,
  // which is why this part stands last in the test.
  m_manager.FailMember("StopUnit");
  Host({"push", "svc", "call", "UnInstallService"});
  EXPECT_EQ(Entries(), (Lines{"Start uninstall service name: svc", "Service:svc stop(uninstall) fail,5",
                              "End uninstall service svc"}))
      << LogText();
  // The failed stop must end the removal before the file is touched.
  EXPECT_TRUE(fs::exists(m_dir.File("units/svc.service")));
}

}  // namespace
