// The device dialog lies above the harness: the program hands the device
// dialog case its way to it, a call that shows the dialog modally on the
// calling thread over a test manager with the given number of logins.
#pragma once

#include <functional>

namespace UnitTest {

using DeviceDialogCall = std::function<void(int logins)>;

void SetDeviceDialogCall(DeviceDialogCall call);
DeviceDialogCall GetDeviceDialogCall();

}  // namespace UnitTest
