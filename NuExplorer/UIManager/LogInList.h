// The detail of "getLogInList": the account's other signed-in devices.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "NuExplorer/DriveService/ManagerQueryTypes.h"
#include "Platform/MFC/CString.h"

// "2024-03-05T09:07:33Z" as "2024.03.05 09:07": the date's digits around the
// first T and the five characters after it; pieces past the end are empty.
// A text without a T is returned as it stands. No time-zone conversion.
CString FormatLoggedInTime(const CString& loggedInTime);

// One {"ClientKey", "DateTime", "IP"} per record in the service's order,
// leaving out those whose address is one of this machine's; null when none
// is left.
nlohmann::json LogInListDetail(const std::vector<LoginInformation>& records,
                               const std::vector<CString>& localAddresses);
