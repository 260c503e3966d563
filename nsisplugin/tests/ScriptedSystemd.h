// A stand-in for systemd's manager on a private system bus: it records the
// calls it gets ("StartUnit svc.service", "EnableUnitFiles svc.service", ...)
// and keeps each unit's active state (StartUnit makes it active, StopUnit
// inactive). A scripted failure answers one member with an access error.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nsisplugin_test {

class ScriptedSystemd {
 public:
  // Serves on the bus at the address; Ready() says whether it owns the name.
  explicit ScriptedSystemd(const std::string& address);
  ~ScriptedSystemd();
  ScriptedSystemd(const ScriptedSystemd&) = delete;
  ScriptedSystemd& operator=(const ScriptedSystemd&) = delete;

  bool Ready() const { return m_ready; }
  void SetActive(const std::string& unit, bool active);
  bool IsActive(const std::string& unit);
  void FailMember(const std::string& member);
  std::vector<std::string> Calls();

  struct State;

 private:
  std::shared_ptr<State> m_state;
  std::thread m_thread;
  bool m_ready = false;
  int m_stop = -1;
};

}  // namespace nsisplugin_test
