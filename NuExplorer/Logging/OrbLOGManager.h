// Usage events (user actions) to the analytics collector: a process-wide
// sender that holds the fixed part of every event and posts each event in
// the background, one at a time. Callers fire and forget.
#pragma once

#include <memory>

#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "Platform/MFC/CString.h"

class COrbLOGManager {
 public:
  // The one instance, built (and its fixed fields read) on the first call.
  static COrbLOGManager& GetInstance();

  COrbLOGManager();
  // Drops the events still queued unsent and waits for the one being sent.
  ~COrbLOGManager();
  COrbLOGManager(const COrbLOGManager&) = delete;
  COrbLOGManager& operator=(const COrbLOGManager&) = delete;

  // Queues one event and returns at once; the result means nothing to callers.
  int SubmitEvent(CStringA screenName, CStringA actionCategory, CStringA action);
  // Sends one event on the pool thread: true when the collector answered 2xx.
  static bool SendORBLOGEventImpl(COrbLOGManager* manager, CStringA screenName, CStringA actionCategory,
                                  CStringA action);

  CStringA m_bodyTemplate;
  CStringA m_osVersion;
  CStringA m_appVersion;
  CStringA m_location;
  CStringA m_deviceId;
  CStringA m_firstRunTime;  // changed only on the pool thread after start
  CStringA m_timeZone;
  CStringA m_appId;
  CStringA m_screenSize;
  CStringA m_deviceLocale;
  std::unique_ptr<ThreadPool> m_threadPool;  // one thread

 private:
  void Init();
};

// Drops blanks, tabs, CR and LF outside string literals; a quote toggles the
// in-string state unless an odd number of backslashes stands before it.
CStringA MinifyJsonTemplate(const char* text);
// The host setting of the analytics collector in Application.ini [HOSTS].
inline constexpr char16_t kAnalyticsCollectorHostKey[] = u"ANALYTICS_COLLECTOR";
