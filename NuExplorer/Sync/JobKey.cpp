/*
 * Orders job keys, builds the two account-wide ones and converts progress values, results and keys
 * for callbacks and logs. The dispatcher's map sorts its queues by Compare, so keys that compare
 * equal share one queue.
 */
#include "NuExplorer/Sync/JobKey.h"

// The first differing field decides. A real-time key and a fail-list key of one account tie up to
// tag, where 0 against 1 gives -1, so they get separate queues.
int JobKey::Compare(const JobKey& a, const JobKey& b) {
  if (int r = a.accountId.compare(b.accountId)) return r;
  if (a.syncType != b.syncType) return a.syncType < b.syncType ? -1 : 1;
  if (int r = a.localBasePath.compare(b.localBasePath)) return r;
  if (int r = a.serverBasePath.compare(b.serverBasePath)) return r;
  if (a.tag != b.tag) return a.tag < b.tag ? -1 : 1;
  return a.subPath.compare(b.subPath);
}

JobKey MakeRealTimeJobKey(const std::string& accountId) {
  JobKey key;
  key.accountId = accountId;
  key.syncType = SyncType::RealTime;
  return key;
}

JobKey MakeFailListJobKey(const std::string& accountId) {
  JobKey key = MakeRealTimeJobKey(accountId);
  key.tag = 1;
  return key;
}

std::u16string ToString(const JobKey& key) {
  return u"Secret ID, " + std::u16string(key.syncType == SyncType::Beta ? u"beta" : u"Unknown") + u", " +
         key.localBasePath.native() + u", " + key.serverBasePath.native();
}

JobResult ToJobResult(JobProgress progress) {
  switch (progress) {
    case JobProgress::Completed: return JobResult::Succeded;
    case JobProgress::Failed: return JobResult::Failed;
    case JobProgress::Stopped: return JobResult::Canceled;
    case JobProgress::NeedToRetry: return JobResult::NeedToRetry;
  }
  // Reached only by a number that is no enumerator, which a cast can produce.
  return JobResult::Failed;
}

std::u16string ToString(JobResult result) {
  switch (result) {
    case JobResult::Succeded: return u"Succeded";
    case JobResult::Failed: return u"Failed";
    case JobResult::Canceled: return u"Canceled";
    case JobResult::Abandoned: return u"Abandoned";
    case JobResult::Exception: return u"Exception";
    case JobResult::NeedToRetry: return u"NeedToRetry";
  }
  return u"Unknown";
}
