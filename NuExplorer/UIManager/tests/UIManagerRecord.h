// The messages the real KelmoDrive_UI recorded, read as they arrive.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NuExplorer/UIManager/tests/UIManagerFixture.h"

namespace uimanager_test {

// The messages of a record, without introductions.
inline std::vector<nlohmann::json> Messages(const std::vector<std::string>& lines) {
  std::vector<nlohmann::json> messages;
  for (const std::string& line : lines)
    if (line.rfind("{\"hello\":", 0) != 0) messages.push_back(nlohmann::json::parse(line));
  return messages;
}

// Reads a program's record call by call.
class RecordReader {
 public:
  RecordReader(CUIManager& manager, std::string record) : m_manager(manager), m_record(std::move(record)) {}

  // The `expected` messages that `send` sends, and a marker after them.
  // Connections are served in any order: the record is read once it holds
  // them all (each an introduction and a message), the marker left out. A
  // message more than expected shows up among the next call's.
  std::vector<nlohmann::json> Until(const std::function<void()>& send, int expected) {
    send();
    m_manager.SendToUIProcess(nlohmann::json{{"action", "marker"}, {"detail", ++m_markers}});
    m_lines += 2 * (expected + 1);
    const std::vector<nlohmann::json> all = Messages(RecordOf(m_record, m_lines));
    std::vector<nlohmann::json> fresh;
    for (std::size_t i = m_seen; i < all.size(); ++i)
      if (all[i].value("action", "") != "marker") fresh.push_back(all[i]);
    m_seen = all.size();
    return fresh;
  }

 private:
  CUIManager& m_manager;
  std::string m_record;
  int m_lines = 0;
  std::size_t m_seen = 0;
  int m_markers = 0;
};

}  // namespace uimanager_test
