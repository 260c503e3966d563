// Captures the legacy log's debugger output as (tag, message) pairs, with the
// given tags enabled, for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OrbCommon/LegacyLog.h"

// The captured lines, the enabled tags and the output flags are shared by the whole process, so
// only one capture should be alive at a time.
class LegacyLogCapture {
 public:
  struct Line {
    std::u16string tag;
    std::u16string message;
    bool operator==(const Line&) const = default;
    friend void PrintTo(const Line& l, std::ostream* os) {
      *os << "[" << std::string(l.tag.begin(), l.tag.end()) << "] "
          << std::string(l.message.begin(), l.message.end());
    }
  };

  // Lines left from an earlier capture are dropped first. The output flag is set last, when the
  // tags and the hook are ready.
  explicit LegacyLogCapture(std::initializer_list<const char16_t*> tags) {
    Lines().clear();
    OrbCommon::g_enabledLogTags.clear();
    for (const char16_t* t : tags) OrbCommon::g_enabledLogTags.insert(CString(t));
    OrbCommon::Detail::g_logDebugOutput = &Capture;
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  }
  ~LegacyLogCapture() {
    OrbCommon::g_logOutputFlags = 0;
    OrbCommon::g_enabledLogTags.clear();
  }

  static std::vector<Line> Take() {
    std::lock_guard<std::mutex> guard(Lock());
    // A moved-from vector has no specified content, so it is cleared explicitly before the next
    // lines arrive.
    auto out = std::move(Lines());
    Lines().clear();
    return out;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
  // "[HH:MM:SS][thread][tag] message\r\n"
  static void Capture(LPCWSTR text) {
    std::u16string line(text);
    // Skips the time and thread fields. In "[12:00:00][7][UI] hi" the first "][" is at 9 and the
    // second at 12, so the tag starts at 14, ends at 16, and the message starts at 18.
    std::size_t tagStart = line.find(u"][", line.find(u"][") + 2) + 2;
    std::size_t tagEnd = line.find(u"] ", tagStart);
    Line l{line.substr(tagStart, tagEnd - tagStart), line.substr(tagEnd + 2)};
    if (l.message.ends_with(u"\r\n")) l.message.resize(l.message.size() - 2);
    std::lock_guard<std::mutex> guard(Lock());
    Lines().push_back(std::move(l));
  }
};
