// The conditional-access page: checks the policy again, signs the blocked
// account out, and extracts the text the page shows from the policy
// failure's description.
#pragma once

#include <mutex>

#include "NuExplorer/UIInterfaces/UIHandler.h"
#include "Platform/MFC/CString.h"

class CCAPSettingHandler : public ISettingHandlerInterface {
 public:
  // The policy check with the server asked again.
  virtual bool Refresh();
  // Forgets the blocked session's cookies, signs out and starts a sign-in.
  virtual bool LoginOtherAccounts();
  // Signs out only.
  virtual bool AlertOK();
  // For a failure text: what follows its first ": ", up to a space, trimmed
  // (empty without ": "), which is kept. For an empty text: the one kept.
  virtual CString GetDescription(const CString& failure);

 private:
  std::mutex m_lock;  // the pipe workers and the policy's thread
  CString m_description;
};
