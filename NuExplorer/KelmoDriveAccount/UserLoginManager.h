// The rule on how many clients of one user may be signed in at once.
#pragma once

class CAccount;
class KelmoDriveServerManager;

class UserLoginManager {
 public:
  // Clients of the user signed in (as the server lists them) from which a
  // further sign-in is refused.
  static constexpr int kMaxConcurrentLogins = 3;

  // True when the sign-in may go on: the server lists fewer signed-in
  // clients of the user than the limit.
  static bool CheckConcurrentUserLogin(KelmoDriveServerManager* serverManager, CAccount* account);
};
