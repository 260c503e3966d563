// The process's server environment and the consumer storage service's URL
// provider made for it.
#pragma once

#include <memory>

#include "NuCommon/QuilletServerApi.h"
#include "NuCommon/ServerModePrefixes.h"

class CServerModeInfo {
 public:
  // Built on first use from [SERVER] MODE of Application.ini (default
  // "REAL"); read-only afterwards.
  static const CServerModeInfo& GetInstance();

  CServerModeInfo() = default;
  // Reads the mode and initialises from it.
  void Load();
  // Stores the parsed mode and installs the provider of its environment:
  // the QA provider for Alpha, the stage provider for Stage, the real one
  // for Real and Dev.
  void Initialize(CString modeText);

  NuUtility::ServerModePrefixes prefixes;
  std::unique_ptr<NuUtility::QuilletServerApiInterface> provider;
};
