/*
 * Fills the lookup table inside a static initialiser, which C++ runs only once even if several
 * threads make the first call.
 */
#include "NuExplorer/KelmoDrive/WindowsZoneTable.h"

#include "Platform/Win32/WindowsZoneRows.h"

const WindowsZoneTable& GetWindowsZoneTable() {
  static const WindowsZoneTable table = [] {
    WindowsZoneTable built;
    // emplace keeps the first row if a zone and territory come twice.
    for (const Platform::WindowsZoneRow& row : Platform::WindowsZoneRows())
      built.emplace(std::make_pair(std::string(row.windowsZone), std::string(row.territory)), row.ianaZones);
    return built;
  }();
  return table;
}
