// What the registry says a library serves, read as a file manager reads it:
// the overlay identifiers (machine-wide) and the context-menu handlers of
// all files (the user's classes before the machine's).
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

struct RegisteredClass {
  std::u16string name;  // the identifier's or handler's key name, leading blanks dropped
  CLSID clsid;
};

// The overlay identifiers whose class the library at modulePath serves, in
// the registry's order.
std::vector<RegisteredClass> RegisteredOverlays(const std::u16string& modulePath);
// The context-menu handlers of "*" whose class the library serves.
std::vector<RegisteredClass> RegisteredMenuHandlers(const std::u16string& modulePath);
