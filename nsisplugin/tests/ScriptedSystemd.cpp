/*
 * Plays systemd's manager on a bus: handlers answer the method calls and property reads a service
 * client makes, out of a small table of units held in memory. The constructor connects, registers
 * the handlers and claims the bus name, then hands the connection to a thread that serves it. That
 * thread and the test's own calls share one State object, and its lock covers each access. The
 * destructor wakes the thread through an eventfd and joins it, so the state outlives the handlers
 * that point to it.
 */
#include "nsisplugin/tests/ScriptedSystemd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace nsisplugin_test {

// Guarded by lock throughout. An entry in active means that GetUnit knows the unit, whatever its
// value; the value says whether it runs. failing holds one member name, so one kind of call can
// fail at a time.
struct ScriptedSystemd::State {
  std::mutex lock;
  std::vector<std::string> calls;
  std::map<std::string, bool> active;
  std::string failing;
};

namespace {

constexpr char kUnitPrefix[] = "/org/freedesktop/systemd1/unit/";

using State = ScriptedSystemd::State;

// The unit's name as the object path's last element ('.' as "_2e").
std::string UnitPath(const std::string& unit) {
  char* path = nullptr;
  std::string text;
  // The encoder escapes what an object path can't hold, so "svc.service" ends as "svc_2eservice".
  // It allocates the result, which is freed here; on failure path stays null and the text stays
  // empty.
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) >= 0) text = path;
  free(path);
  return text;
}

// Records the call; a negative errno when it is scripted to fail.
int Record(State& state, const std::string& member, const std::string& unit, sd_bus_error* error) {
  std::lock_guard guard(state.lock);
  // Recorded before the failure check, so a refused call still shows in Calls().
  state.calls.push_back(unit.empty() ? member : member + " " + unit);
  // sd_bus_error_set returns the negative errno that matches the error name. Handlers pass it on,
  // and sd-bus then sends the error as the reply.
  if (state.failing == member) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "scripted");
  return 0;
}

// Serves StartUnit and StopUnit alike; the message's member name tells them apart. A scripted
// failure returns before the unit's state is changed.
int OnUnitJob(sd_bus_message* call, void* data, sd_bus_error* error) {
  auto& state = *static_cast<State*>(data);
  const char *unit = nullptr, *mode = nullptr;
  if (sd_bus_message_read(call, "ss", &unit, &mode) < 0) return -EINVAL;
  const std::string member = sd_bus_message_get_member(call);
  if (int r = Record(state, member, unit, error); r < 0) return r;
  {
    // Record has released the lock by now. The mutex isn't recursive, so the two locked sections
    // must stay apart.
    std::lock_guard guard(state.lock);
    state.active[unit] = member == "StartUnit";
  }
  return sd_bus_reply_method_return(call, "o", "/org/freedesktop/systemd1/job/1");
}

// Lookups aren't recorded, so the lists that tests compare hold just the calls that change
// something. An inactive unit is still found if it has an entry.
int OnGetUnit(sd_bus_message* call, void* data, sd_bus_error* error) {
  auto& state = *static_cast<State*>(data);
  const char* unit = nullptr;
  if (sd_bus_message_read(call, "s", &unit) < 0) return -EINVAL;
  bool known = false;
  {
    std::lock_guard guard(state.lock);
    known = state.active.count(unit) > 0;
  }
  if (!known) return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "not loaded");
  return sd_bus_reply_method_return(call, "o", UnitPath(unit).c_str());
}

std::string FirstUnit(sd_bus_message* call) {
  std::string first;
  if (sd_bus_message_enter_container(call, 'a', "s") < 0) return first;
  const char* unit = nullptr;
  // Reads to the end although the first name is all that is kept: sd-bus refuses to leave a
  // container that still has unread elements.
  while (sd_bus_message_read(call, "s", &unit) > 0)
    if (first.empty()) first = unit;
  sd_bus_message_exit_container(call);
  return first;
}

int OnEnable(sd_bus_message* call, void* data, sd_bus_error* error) {
  const std::string unit = FirstUnit(call);
  if (int r = Record(*static_cast<State*>(data), "EnableUnitFiles", unit, error); r < 0) return r;
  // The 1 is the boolean and the 0 is the array's element count, so no (sss) values follow.
  return sd_bus_reply_method_return(call, "ba(sss)", 1, 0);
}

int OnDisable(sd_bus_message* call, void* data, sd_bus_error* error) {
  const std::string unit = FirstUnit(call);
  if (int r = Record(*static_cast<State*>(data), "DisableUnitFiles", unit, error); r < 0) return r;
  return sd_bus_reply_method_return(call, "a(sss)", 0);
}

int OnReload(sd_bus_message* call, void* data, sd_bus_error* error) {
  if (int r = Record(*static_cast<State*>(data), "Reload", "", error); r < 0) return r;
  return sd_bus_reply_method_return(call, "");
}

int ActiveState(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* data,
                sd_bus_error*) {
  auto& state = *static_cast<State*>(data);
  char* unit = nullptr;
  // Decoding gives 0 when the path lies outside the prefix, hence <= 0. On success it undoes the
  // escaping and allocates the name, which is freed below.
  if (sd_bus_path_decode(path, "/org/freedesktop/systemd1/unit", &unit) <= 0) return -EINVAL;
  bool active = false;
  {
    std::lock_guard guard(state.lock);
    active = state.active[unit];
  }
  free(unit);
  return sd_bus_message_append(reply, "s", active ? "active" : "inactive");
}

// Tells sd-bus whether an object exists below the unit folder. The prefix is enough, so a unit
// without an entry exists here too and reads as inactive. What is stored in found reaches the
// property getter as its data.
int FindUnit(sd_bus*, const char* path, const char*, void* data, void** found, sd_bus_error*) {
  if (std::string(path).rfind(kUnitPrefix, 0) != 0) return 0;
  *found = data;
  return 1;
}

// The signatures must agree with what the handlers read and append. Without the unprivileged flag
// sd-bus checks the caller's privileges before it runs a method.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("StartUnit", "ss", "o", OnUnitJob, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", OnUnitJob, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnit", "s", "o", OnGetUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", OnEnable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", OnDisable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reload", "", "", OnReload, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kUnit[] = {SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("ActiveState", "s", ActiveState, 0, 0),
                               SD_BUS_VTABLE_END};

}  // namespace

ScriptedSystemd::ScriptedSystemd(const std::string& address) : m_state(std::make_shared<State>()) {
  sd_bus* bus = nullptr;
  m_stop = ::eventfd(0, EFD_CLOEXEC);
  // The chain stops at the first failure. Address and client role have to be set before the start,
  // and the name is claimed last, so whoever sees the name also finds the objects.
  m_ready = m_stop >= 0 && sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
            sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                     kManager, m_state.get()) >= 0 &&
            sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/systemd1/unit", "org.freedesktop.systemd1.Unit",
                                       kUnit, FindUnit, m_state.get()) >= 0 &&
            sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) >= 0;
  if (!m_ready) {
    if (bus) sd_bus_flush_close_unref(bus);
    return;
  }
  // The bus is served on this thread alone, until the stop event.
  m_thread = std::thread([bus, stop = m_stop] {
    while (true) {
      int r;
      // Runs until nothing is left to process. Messages already read into sd-bus's queue would not
      // wake the poll below.
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) break;
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stop, POLLIN, 0}};
      uint64_t usec = UINT64_MAX;
      sd_bus_get_timeout(bus, &usec);
      int timeout = -1;
      if (usec != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        // The bus gives an absolute monotonic time in microseconds, poll wants milliseconds from
        // now. Rounding up keeps the loop from spinning just before the deadline: 1500 left gives
        // 2, and 1 left gives 1 instead of 0.
        timeout = usec <= nowUsec ? 0 : static_cast<int>((usec - nowUsec + 999) / 1000);
      }
      // An interrupted poll leaves revents at zero, so the loop simply goes round again.
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
    }
    sd_bus_flush_close_unref(bus);
  });
}

ScriptedSystemd::~ScriptedSystemd() {
  // There is no thread when the setup failed. The eventfd is closed after the join, as the thread
  // polls it until then.
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    m_thread.join();
  }
  if (m_stop >= 0) ::close(m_stop);
}

void ScriptedSystemd::SetActive(const std::string& unit, bool active) {
  std::lock_guard guard(m_state->lock);
  m_state->active[unit] = active;
}

bool ScriptedSystemd::IsActive(const std::string& unit) {
  std::lock_guard guard(m_state->lock);
  // The index operator adds an inactive entry for a name not seen before, and GetUnit will find
  // that unit from then on.
  return m_state->active[unit];
}

void ScriptedSystemd::FailMember(const std::string& member) {
  std::lock_guard guard(m_state->lock);
  // Stays in force until another name replaces it.
  m_state->failing = member;
}

std::vector<std::string> ScriptedSystemd::Calls() {
  std::lock_guard guard(m_state->lock);
  return m_state->calls;
}

}  // namespace nsisplugin_test
