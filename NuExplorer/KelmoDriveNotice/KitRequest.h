// The events of one kit request, shared by the requester and the handler
// that answers: whoever lets go last closes them, so a late answer never
// signals a closed event.
#pragma once

#include "Platform/Sync/Event.h"
#include "Platform/Win32/Handle.h"

struct KitRequest {
  KitRequest() = default;
  KitRequest(const KitRequest&) = delete;
  KitRequest& operator=(const KitRequest&) = delete;
  ~KitRequest() {
    for (HANDLE event : {done, failed, timeout})
      if (event) CloseHandle(event);
  }

  HANDLE done = nullptr;     // the answer is there
  HANDLE failed = nullptr;   // the kit reported an error
  HANDLE timeout = nullptr;  // the requester stopped waiting
};
