// Every test of the push notifications runs with a home, configuration and
// data folder of its own (the registry and the client key live there). The
// program's test server publishes to the program's broker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/Notify/tests/NotifyTestBroker.h"
#include "Platform/Registry/Registry.h"
#include "testsupport/TempDir.h"

namespace {

class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<testsupport::TempDir>("kd-notify");
    for (const char* sub : {"home", "config", "data", "machine"})
      std::filesystem::create_directories(dir->Path() + "/" + sub);
    setenv("HOME", (dir->Path() + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir->Path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir->Path() + "/data").c_str(), 1);
    Platform::SetRegistryMachineRoot(dir->Path() + "/machine");
    DriveTestServerBroker() = [] {
      mqtt_test::TestTlsBroker& broker = NotifyTestBroker();
      return DriveTestBroker{"127.0.0.1:" + std::to_string(broker.port()),
                             {kNotifyPublisher, kNotifyPublisherPassword, mqtt_test::TestTlsFiles::Get().CaFile()}};
    };
  }
  void TearDown() override {
    Platform::SetRegistryMachineRoot("");
    dir.reset();
  }
  std::unique_ptr<testsupport::TempDir> dir;
};

const auto* const g_home = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace
