/*
 * Plays a file of JSON steps, one per line, against the main program's pipe, and keeps the
 * messages that come in so that steps can wait for them or answer them. Messages are added on one
 * thread while the script waits on another; the inbox's lock guards the list and its condition
 * variable wakes the waiter. The first step that fails is recorded as "scriptError" and ends the
 * run.
 */
#include "uiprogram/Script.h"

#include <chrono>
#include <fstream>
#include <memory>

#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

namespace uiprogram {

namespace {

constexpr auto kStepWait = std::chrono::seconds(20);
constexpr UINT32 kReplyWaitMs = 20000;

}  // namespace

void Inbox::Add(nlohmann::json message) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.push_back(std::move(message));
  }
  m_changed.notify_all();
}

// `from` is the caller's place in the list and moves past every message looked at, matching or
// not. With messages A, B, C and `from` 0, waiting for B leaves `from` at 2, so a later wait for A
// does not see the first one. A message that arrived before the call still counts if it lies at or
// after `from`. False means that kStepWait ran out.
bool Inbox::WaitFor(const std::string& action, std::size_t& from, nlohmann::json& found) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, kStepWait, [&] {
    for (; from < m_messages.size(); ++from) {
      if (m_messages[from].is_object() && m_messages[from].value("action", "") == action) {
        found = m_messages[from++];
        return true;
      }
    }
    return false;
  });
}

// Searches from the newest message backwards without waiting and without moving the place kept for
// WaitFor; null when there is no match.
nlohmann::json Inbox::Last(const std::string& action) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it)
    if (it->is_object() && it->value("action", "") == action) return *it;
  return nullptr;
}

void RunScript(const std::string& path, const std::u16string& mainPipe, Inbox& inbox,
               const std::function<void(const std::string&)>& record) {
  auto fail = [&](const std::string& why) { record(nlohmann::json{{"scriptError", why}}.dump()); };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  OrbPipe::PipeClient client;
  if (client.Connect(mainPipe, u"TAVVO_KELMO_DRIVE_UI", kReplyWaitMs, nullptr) != 0) return fail("cannot connect");
  // Shared by all "await" steps, so one message satisfies at most one of them.
  std::size_t awaited = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const nlohmann::json step = nlohmann::json::parse(line, nullptr, false);
    if (!step.is_object()) return fail("bad step: " + line);
    auto send = [&](const nlohmann::json& request, bool awaitReply) {
      // A JSON string goes out as its bare text, without quotes, so a script can send text that is
      // not JSON; other values go out serialized.
      const std::string text = request.is_string() ? request.get<std::string>() : request.dump();
      if (!awaitReply)
        return client.m_channel.Send(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()),
                                     OrbPipe::kFrameKindData, 0) == 0;
      BYTE* reply = nullptr;
      UINT32 length = 0;
      const UINT32 result = client.Transact(reinterpret_cast<const BYTE*>(text.data()),
                                            static_cast<UINT32>(text.size()), &reply, &length, kReplyWaitMs);
      // Takes over the reply before the result is checked, so it is released on the failure path
      // too.
      std::unique_ptr<BYTE, void (*)(void*)> owned(reply, [](void* p) { ::operator delete(p); });
      if (result != 0) return false;
      record(nlohmann::json{{"reply", std::string(reinterpret_cast<const char*>(reply), length)}}.dump());
      return true;
    };
    if (step.contains("send")) {
      if (!send(step["send"], false)) return fail("send failed");
    } else if (step.contains("request")) {
      if (!send(step["request"], true)) return fail("no reply");
    } else if (step.contains("await")) {
      nlohmann::json found;
      if (!inbox.WaitFor(step.value("await", ""), awaited, found)) return fail("no " + step.value("await", ""));
    } else if (step.contains("answer")) {
      // Does not wait: a script has to await "showMessageDlg" first if the dialog may not have
      // arrived yet.
      const nlohmann::json dialog = inbox.Last("showMessageDlg");
      if (!dialog.is_object()) return fail("no dialog to answer");
      // "ok" sends OkCommandId as CallbackId and CancelCommandId as UnusedCallbackId; any other
      // string swaps the two.
      const bool ok = step.value("answer", "") == "ok";
      const nlohmann::json& detail = dialog["detail"];
      const nlohmann::json answer{
          {"action", "executeMessageDlgCallback"},
          {"detail",
           {{"CallbackId", detail[ok ? "OkCommandId" : "CancelCommandId"]},
            {"UnusedCallbackId", detail[ok ? "CancelCommandId" : "OkCommandId"]}}}};
      if (!send(answer, false)) return fail("send failed");
    } else {
      return fail("bad step: " + line);
    }
  }
  client.Close();
  record(nlohmann::json{{"script", "done"}}.dump());
}

}  // namespace uiprogram
