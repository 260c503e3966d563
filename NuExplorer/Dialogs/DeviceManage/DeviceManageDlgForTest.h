// The developer harness's device dialog: modal on the calling thread over a
// test manager with `logins` generated logins; both go when it closes.
#pragma once

void RunDeviceManageDlgForTest(int logins);
