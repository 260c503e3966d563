// Probes of how the system reports connectivity: the network list manager,
// the connected-state calls, the adapter test and the list manager's events.
#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/NetworkEvents.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Net/ConnectedState.h"
#include "Platform/Net/NetworkListManager.h"
#include "Platform/Shell/Com.h"
#include "Platform/Win32/CodeModule.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/MessageQueue.h"

namespace UnitTest {

namespace {

// Where and when each step of a probe was reached.
class TimingMarks {
 public:
  // The default argument is evaluated at the call, so where names the caller's line and not this
  // one.
  void Mark(std::u16string label, std::source_location where = std::source_location::current()) {
    m_marks.push_back({where, std::chrono::steady_clock::now(), std::move(label)});
  }
  // Between the last two marks, as "<count>ms".
  std::string LastElapsed() const {
    // With fewer than two marks the answer is "0ms". Parts of a millisecond are cut off, so 1.9 ms
    // reads "1ms".
    const auto n = m_marks.size();
    const auto elapsed = n < 2 ? std::chrono::milliseconds(0)
                               : std::chrono::duration_cast<std::chrono::milliseconds>(m_marks[n - 1].time -
                                                                                       m_marks[n - 2].time);
    return fmt::format("{}ms", elapsed.count());
  }

 private:
  // Mark fills the members by position, so their order here must match its braces.
  struct Entry {
    std::source_location where;
    std::chrono::steady_clock::time_point time;
    std::u16string label;
  };
  // Kept in call order, which LastElapsed relies on when it subtracts the last two times.
  std::vector<Entry> m_marks;
};

OrbLogger Log() { return OrbLogger(u"Debug"); }

// Accepts null, so the cleanup can run over pointers that were never filled. The reference lets it
// clear the caller's pointer as well, which rules out a second release.
template <typename Interface>
void ReleaseIf(Interface*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

std::u16string NetworkListManagerCase() {
  INetworkListManager* manager = nullptr;
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                              reinterpret_cast<void**>(&manager))))
    return u"Test failed";
  TimingMarks marks;
  marks.Mark(u"Start");
  VARIANT_BOOL connected = VARIANT_FALSE;
  const HRESULT asked = manager->get_IsConnectedToInternet(&connected);
  marks.Mark(u"End");
  // Released before the outcome is checked, so both returns below leave nothing held.
  manager->Release();
  if (FAILED(asked)) return u"Test failed";
  // VARIANT_TRUE is -1, so the value is tested for nonzero rather than compared with TRUE.
  const std::string text = connected ? fmt::format("Is connected to internet({})", marks.LastElapsed())
                                     : fmt::format("Is not connected to internet({})", marks.LastElapsed());
  return ToString<std::u16string>(text);
}

// Asks three sources in turn and logs each answer with its own time. A source that fails is passed
// over without ending the case, and the returned text carries none of the answers.
std::u16string NetworkConnectivityCase() {
  TimingMarks marks;
  marks.Mark(u"Start");

  INetworkListManager* manager = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                 reinterpret_cast<void**>(&manager)))) {
    // Marked after the object is created, so the logged time covers the query alone.
    marks.Mark(u"INetworkListManager Start");
    VARIANT_BOOL connected = VARIANT_FALSE;
    const HRESULT asked = manager->get_IsConnectedToInternet(&connected);
    marks.Mark(u"INetworkListManager End");
    if (SUCCEEDED(asked))
      Log().Info(connected ? "INetworkListManager: On({})" : "INetworkListManager: Off({})", marks.LastElapsed());
    manager->Release();
  }

  marks.Mark(u"InternetGetConnectedState Start");
  DWORD flags = 0;
  // Cleared so that an error left by an earlier call is not taken for a failure of this one.
  SetLastError(ERROR_SUCCESS);
  const BOOL online = InternetGetConnectedState(&flags, 0);
  marks.Mark(u"InternetGetConnectedState End");
  // FALSE alone could mean offline or a failed call, so the answer is logged only when no error is
  // set.
  if (GetLastError() == ERROR_SUCCESS)
    Log().Info(online ? "InternetGetConnectedState: On({})" : "InternetGetConnectedState: Off({})",
               marks.LastElapsed());

  // The shell's connection manager: its library does not load here, so the
  // probe gives no verdict.
  if (HMODULE netshell = LoadLibraryW(u"netshell.dll")) (void)GetProcAddress(netshell, "NcFreeNetconProperties");

  marks.Mark(u"NetworkLibrary::IsNetworkAvailable Start");
  const int available = NetworkLibrary::IsNetworkAvailable();
  marks.Mark(u"NetworkLibrary::IsNetworkAvailable End");
  Log().Info(available ? "NetworkLibrary::IsNetworkAvailable: On({})" : "NetworkLibrary::IsNetworkAvailable: Off({})",
             marks.LastElapsed());
  return u"Test done";
}

std::u16string NetworkListManagerEventsCase() {
  // A call that finds the thread already initialised in the same mode also succeeds and must be
  // paired with CoUninitialize. One refused for a different mode must not be, hence the flag.
  const bool comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  auto* events = new CNetworkEvents;
  // All three start as null, so the shared cleanup works wherever the chain below stops.
  INetworkListManager* manager = nullptr;
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  std::u16string result = u"Test failed";
  // Manager, container, connection point, subscription: each step needs the one before. The first
  // failure is logged with its code and drops through to the cleanup, with the result still "Test
  // failed".
  HRESULT hr = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) {
    Log().Write(OrbLog::LogLevel::Debug, "Failed to create INetworkListManager interface.Error code = {}", hr);
  } else if (FAILED(hr = manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    Log().Write(OrbLog::LogLevel::Debug, "Failed to get IConnectionPointContainer interface. Error code = {}", hr);
  } else if (FAILED(hr = container->FindConnectionPoint(IID_INetworkListManagerEvents, &point))) {
    Log().Write(OrbLog::LogLevel::Debug, "Failed to find IConnectionPoint interface. Error code = {}", hr);
  } else if (FAILED(hr = point->Advise(events, &cookie))) {
    Log().Write(OrbLog::LogLevel::Debug, "Failed to advise INetworkListManagerEvents interface. Error code = {}", hr);
  } else {
    Log().Info("INetrowkListManagerEvents 테스트 시작(종료 방법: 테스트 창 끄기)");
    // The changes reach the sink through this loop; the general test
    // dialog ends it with a quit message when it closes.
    MSG message;
    // GetMessageW gives 0 for a quit message and -1 for an error, and the comparison ends the loop
    // on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The subscription ends before the references go. A failure here is only logged, and the case
    // still counts as done.
    if (FAILED(hr = point->Unadvise(cookie)))
      Log().Write(OrbLog::LogLevel::Debug, "Failed to unadvise INetworkListManagerEvents interface. Error code = {}",
                  hr);
    result = u"Test done";
  }
  // Released in the reverse of the order they were obtained, and all before CoUninitialize, after
  // which COM objects may no longer be used on this thread.
  ReleaseIf(point);
  ReleaseIf(container);
  ReleaseIf(manager);
  events->Release();
  if (comReady) CoUninitialize();
  return result;
}

}  // namespace UnitTest
