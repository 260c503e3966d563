// The facade through which a host drives an update; every operation goes to
// the process-wide update engine, which the constructor brings into being.
#pragma once

#include <cstdint>

class IDownloadNotifier;
class IUpdateProgress;

class IUpgradeController {
 public:
  virtual bool StartUpgrade() = 0;
  virtual void StopUpgrade() = 0;
  virtual bool RelaunchApp() = 0;
  virtual void SetProgressHandler(IUpdateProgress* progress) = 0;
  virtual std::int32_t GetUpdateType() = 0;
  virtual std::int32_t GetState() = 0;
  virtual ~IUpgradeController() = default;
};

class UpgradeController : public IUpgradeController {
 public:
  // Creates the engine on first use and applies its HTTP settings: construct
  // after the configuration is filled.
  UpgradeController();

  bool StartUpgrade() override;
  void StopUpgrade() override;
  bool RelaunchApp() override;
  void SetProgressHandler(IUpdateProgress* progress) override;
  std::int32_t GetUpdateType() override;
  std::int32_t GetState() override;

  bool IsUpgraderRunning();
  bool HasUpdate();
  void SetDownloadNotifier(IDownloadNotifier* notifier);
};
