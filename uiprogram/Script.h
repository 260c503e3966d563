// The requests a script makes of the main program, as the user-interface
// program would: one session on the main pipe as "TAVVO_KELMO_DRIVE_UI".
// A script is a file of JSON lines, each one step:
//   {"send": REQUEST}        send the request, await nothing
//   {"request": REQUEST}     send it and await the reply (recorded as
//                            {"reply": TEXT})
//   {"await": ACTION}        await a message of that action on our pipe
//   {"answer": "ok"|"cancel"} answer the last "showMessageDlg"
// Every wait ends after 20 s; a failed step is recorded as
// {"scriptError": ...} and ends the script; the end as {"script": "done"}.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace uiprogram {

// The messages received on our own pipe, for the script to wait on.
class Inbox {
 public:
  void Add(nlohmann::json message);
  // The first message of the action after the `from`-th one; waits up to
  // 20 s. Sets `from` past it.
  bool WaitFor(const std::string& action, std::size_t& from, nlohmann::json& found);
  // The last message of the action, or null.
  nlohmann::json Last(const std::string& action);

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<nlohmann::json> m_messages;
};

// Runs the script's steps in order; `record` writes one line.
void RunScript(const std::string& path, const std::u16string& mainPipe, Inbox& inbox,
               const std::function<void(const std::string&)>& record);

}  // namespace uiprogram
