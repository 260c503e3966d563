/*
 * Collects the legacy log's debugger output in one process-wide record that tests can copy or wait
 * on. Install adds the tags and hooks the output before it switches the log on. From then on
 * Output strips each line's prefix, stores the text under the lock and wakes WaitFor. Finish
 * switches the log off but leaves the record in place.
 */
#include "NuExplorer/Dialogs/TestHarness/tests/FeatureTester.h"

#include <chrono>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Window/SessionEvents.h"

LegacyLogLines* LegacyLogLines::s_current = nullptr;

LegacyLogLines& LegacyLogLines::Install(std::vector<CString> tags) {
  // Later calls return the same record and ignore their tags.
  if (!s_current) {
    for (const CString& tag : tags) OrbCommon::g_enabledLogTags.insert(tag);
    s_current = new LegacyLogLines;
    OrbCommon::Detail::g_logDebugOutput = &LegacyLogLines::Output;
    OrbCommon::InitLog(OrbCommon::kLogToDebugger, CString());
  }
  return *s_current;
}

void LegacyLogLines::Finish() {
  if (!s_current) return;
  OrbCommon::InitLog(0, CString());
  Platform::WaitForSessionWatcher(20000);  // false without a system bus
}

void LegacyLogLines::Output(LPCWSTR line) {
  std::u16string text(reinterpret_cast<const char16_t*>(line));
  // "[time][thread][tag] message\r\n"
  const std::size_t start = text.find(u"] ", text.find(u"][", text.find(u"][") + 2));
  // For "[t][7][Test] hi" the search resumes at the second "][", start is 11 and "hi" remains.
  if (start != std::u16string::npos) text = text.substr(start + 2);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  LegacyLogLines* self = s_current;
  std::lock_guard<std::mutex> guard(self->m_lock);
  self->m_lines.push_back(std::move(text));
  self->m_changed.notify_all();
}

std::vector<std::u16string> LegacyLogLines::Lines() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines;
}

bool LegacyLogLines::WaitFor(const std::u16string& line, int milliseconds) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
    for (const std::u16string& seen : m_lines)
      if (seen == line) return true;
    return false;
  });
}
