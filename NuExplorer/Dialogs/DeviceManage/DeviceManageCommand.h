// What a device card asks of its dialog: sign that device out.
#pragma once

struct NotifyLoginData;

class IDeviceManageCommand {
 public:
  virtual ~IDeviceManageCommand() = default;
  virtual int OnSignOutDevice(const NotifyLoginData& device) = 0;
};
