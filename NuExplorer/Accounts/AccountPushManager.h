// What an account does with its push manager itself: connects it after a
// sign-in, disconnects it at logout and stops it before its drive goes. The
// notification managers implement it.
#pragma once

class CAccountData;

class AccountPushManager {
 public:
  virtual ~AccountPushManager() = default;

  virtual int Connect(const CAccountData& account) = 0;
  virtual int Disconnect() = 0;
  // Nothing reaches the account's drive from the manager afterwards.
  virtual void Stop() = 0;
};
