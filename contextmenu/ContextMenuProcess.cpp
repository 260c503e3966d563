/*
 * Holds the single process-wide state object, built on first use.
 */
#include "contextmenu/ContextMenuProcess.h"

ContextMenuProcess& TheContextMenuProcess() {
  static ContextMenuProcess process;
  return process;
}
