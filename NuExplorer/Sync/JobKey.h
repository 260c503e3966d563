// The key of a job of the job dispatcher, what a job's work returns and what
// its callback is told.
#pragma once

#include <cstdint>
#include <string>

#include "NuExplorer/Sync/SyncType.h"
#include "OrbFileSystem/WinPath.h"

// Ordered field by field: the account id by code units, the paths element
// by element. All real-time jobs of an account share one key.
struct JobKey {
  std::string accountId;
  SyncType syncType = SyncType::Beta;
  OrbFileSystem::WinPath localBasePath;
  OrbFileSystem::WinPath serverBasePath;
  std::int32_t tag = 0;
  OrbFileSystem::WinPath subPath;

  friend bool operator<(const JobKey& a, const JobKey& b) { return Compare(a, b) < 0; }
  friend bool operator==(const JobKey& a, const JobKey& b) { return Compare(a, b) == 0; }
  // Negative, 0 or positive; each field is compared once.
  static int Compare(const JobKey& a, const JobKey& b);
};

// {accountId, RealTime, empty, empty, 0, empty}: local changes and server
// notifications of the account.
JobKey MakeRealTimeJobKey(const std::string& accountId);
// {accountId, RealTime, empty, empty, 1, empty}: the user's retry of the
// account's failed items; account-wide, apart from the real-time jobs.
JobKey MakeFailListJobKey(const std::string& accountId);

// "Secret ID, beta, <local base>, <server base>" ("Unknown" for a sync type
// other than 0): the account id is never written.
std::u16string ToString(const JobKey& key);

// What a job's work returns.
enum class JobProgress : std::int32_t {
  Completed = 0,
  Failed = 1,
  Stopped = 2,
  NeedToRetry = 3,
};

// What a job's callback is told.
enum class JobResult : std::int32_t {
  Succeded = 0,
  Failed = 1,
  Canceled = 2,
  Abandoned = 3,
  Exception = 4,
  NeedToRetry = 5,
};

// 0 Succeded, 1 Failed, 2 Canceled, 3 NeedToRetry; any other value Failed.
JobResult ToJobResult(JobProgress progress);
// The enumerator's name; "Unknown" for any other value.
std::u16string ToString(JobResult result);
