// The push-notification manager of one account, held by the account in
// shared ownership.
#pragma once

class CAccountData;

class NotifyInterface {
 public:
  virtual ~NotifyInterface() = default;
  // Connects the account's push session and listens to its topics.
  virtual int Connect(const CAccountData& account) = 0;
  // Stops the session and forgets its topics; 0, also when not connected.
  virtual int Disconnect() = 0;
};
