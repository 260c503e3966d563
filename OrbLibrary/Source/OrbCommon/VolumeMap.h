// The volume map: for every mounted volume its NT device name and its first
// mount path ("\Device\HarddiskVolume3" to "C:\"), built once during static
// initialisation and only read afterwards.
#pragma once

#include "OrbCommon/PathText.h"

namespace OrbCommon {

// Enumerates the volumes into a new map (never null). An enumeration that
// fails at once gives an empty map; a later failure keeps what was found.
// Failures go to the legacy log under "RizivizezoVevuzovi".
VolumeMap* BuildVolumeMap();

// The process's map, built before the program's entry point.
const VolumeMap* GetVolumeMap();

}  // namespace OrbCommon
