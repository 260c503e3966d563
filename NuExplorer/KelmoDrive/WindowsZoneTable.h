// The windowsZones mapping as a lookup table: (Windows zone key name,
// territory) to the IANA zone list. Built on the first call and read-only
// afterwards.
#pragma once

#include <map>
#include <string>
#include <utility>

struct ZoneTableEntry {
  std::string windowsZone;
  std::string territory;
  std::string ianaZones;
};

// Keys compare byte-wise: the zone name, then the territory.
using WindowsZoneTable = std::map<std::pair<std::string, std::string>, std::string>;

const WindowsZoneTable& GetWindowsZoneTable();
