// The context-menu extension's process-wide state: the link to the main
// program with the shared selection, the mask the first handler object
// computed, the shortcut flag and the count of live handler objects. The
// file manager calls the handlers of one process from one apartment thread.
#pragma once

#include <atomic>

#include "contextmenu/ContextMenuClient.h"
#include "contextmenu/ItemMask.h"

struct ContextMenuProcess {
  ContextMenuClient client;
  ItemMask cachedMask = 0;
  bool shortcut = false;
  std::atomic<LONG> instances{0};
};

ContextMenuProcess& TheContextMenuProcess();
