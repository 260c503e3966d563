/*
 * Carries out service manager calls as D-Bus calls to systemd's manager and as changes to unit
 * files. OpenSCManagerW opens the bus connection; OpenServiceW and CreateServiceW hand out service
 * handles that share it, and the calls on a service then use its unit name. A handle is really a
 * pointer to a heap-allocated shared_ptr, which Get unwraps and checks for the right kind. Unit
 * file changes are followed by a Reload, since systemd works from what it has loaded.
 */
#include "Platform/Service/ServiceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

struct SC_HANDLE__ {
  sd_bus* bus = nullptr;  // the manager's connection, shared by its services
  // Set in service objects. It keeps the connection behind the copied bus pointer open after the
  // manager's own handle is closed.
  std::shared_ptr<SC_HANDLE__> manager;
  std::string unit;  // "<name>.service"; empty for the manager
};

namespace {

constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";

// Handles given out: the manager's connection lives as long as any of them.
std::shared_ptr<SC_HANDLE__>* Own(std::shared_ptr<SC_HANDLE__> handle) {
  return new std::shared_ptr<SC_HANDLE__>(std::move(handle));
}
// Undoes AsHandle. The handle's address is that of a shared_ptr and not of an SC_HANDLE__, so it
// must not be dereferenced under its declared type.
std::shared_ptr<SC_HANDLE__>* Owner(SC_HANDLE handle) { return reinterpret_cast<std::shared_ptr<SC_HANDLE__>*>(handle); }
SC_HANDLE AsHandle(std::shared_ptr<SC_HANDLE__>* owner) { return reinterpret_cast<SC_HANDLE>(owner); }

SC_HANDLE__* Get(SC_HANDLE handle, bool service) {
  SC_HANDLE__* object = handle ? Owner(handle)->get() : nullptr;
  // The unit tells the two kinds apart. For a manager handle passed where a service is needed,
  // empty() is true and !service is false, so they differ and the handle is refused.
  if (!object || object->unit.empty() != !service) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// Takes a positive errno value. sd-bus answers with negative ones, so callers pass -r.
DWORD FromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ETIMEDOUT:
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    default:
      return ERROR_SERVICE_SPECIFIC_ERROR;
  }
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// One call on the manager with the given signature and arguments; the reply
// is discarded. sd-bus ends the wait after its method timeout.
template <class... Args>
int CallManager(sd_bus* bus, const char* member, const char* signature, Args... args) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The arguments go through C varargs, so their types must match the signature exactly: a const
  // char* for each "s", not a std::string.
  const int r = sd_bus_call_method(bus, kDestination, kPath, kManager, member, &error, &reply, signature, args...);
  // After a failed call reply is still null, which the unref accepts.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r;
}

// Calls with one unit in an array of names ("as" followed by more).
int CallWithUnitArray(sd_bus* bus, const char* member, const std::string& unit, bool enable) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, kDestination, kPath, kManager, member);
  // An array is appended as its element count followed by the elements, here 1 and the unit name.
  // Once a step fails, r stays negative and skips the remaining ones.
  if (r >= 0) r = sd_bus_message_append(call, "as", 1, unit.c_str());
  // EnableUnitFiles takes two flags, runtime and force, while DisableUnitFiles takes runtime
  // alone. Runtime false makes the change outlast a reboot; force false leaves conflicting links
  // in place.
  if (r >= 0) r = enable ? sd_bus_message_append(call, "bb", 0, 0) : sd_bus_message_append(call, "b", 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  return r;
}

// Whether the unit is active or changing state; false when the manager has
// not loaded it.
bool IsActive(sd_bus* bus, const std::string& unit, int& failure) {
  // Tells the two meanings of false apart: 0 for a unit that is not active, a negative errno when
  // the question itself failed.
  failure = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kDestination, kPath, kManager, "GetUnit", &error, &reply, "s", unit.c_str());
  // Has to be read before the error is freed, since the name is stored in it.
  const bool unknown = r < 0 && sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit");
  sd_bus_error_free(&error);
  const char* path = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
  // The path points into the reply, so it is copied before the reply is released.
  std::string object = r >= 0 && path ? path : "";
  sd_bus_message_unref(reply);
  if (unknown) return false;
  if (r < 0) {
    failure = r;
    return false;
  }
  char* state = nullptr;
  // The free above also reset error, so it can be used for a second call.
  r = sd_bus_get_property_string(bus, kDestination, object.c_str(), "org.freedesktop.systemd1.Unit", "ActiveState",
                                 &error, &state);
  sd_bus_error_free(&error);
  if (r < 0) {
    failure = r;
    return false;
  }
  const std::string active = state;
  std::free(state);
  // Units in "activating" or "deactivating" count as active too, so a stop can still be sent to
  // them.
  return active != "inactive" && active != "failed";
}

// Without '/' a name cannot point outside the unit folder. The longest file name built from it is
// 200 characters plus ".service" and ".new", 212 in all, below the usual limit of 255.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':' || c == '@'))
      return false;
  return true;
}

std::string UnitFile(const std::string& unit) { return Platform::ServiceUnitFolder() + "/" + unit; }

// The program path of a binary path text: in double quotes or bare, no
// arguments. Without arguments the outer quotes delimit the path whole, so a
// '"' inside it stays part of it.
bool ProgramPath(const std::u16string& binary, std::string& native) {
  std::u16string program = binary;
  if (!program.empty() && program.front() == u'"') {
    // A lone '"' is both the front and the back, so the size is checked before the two quotes are
    // cut off.
    if (program.size() < 2 || program.back() != u'"') return false;
    program = program.substr(1, program.size() - 2);
  }
  return !program.empty() && Platform::ToNativePath(program, native) == ERROR_SUCCESS;
}

// A line break in a display name would start a new line of the unit file, which systemd could read
// as a setting. "a\nb" becomes "a b".
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

bool WriteUnit(const std::string& file, const std::string& text) {
  // The text goes to a neighbouring file that is then renamed over the target, so systemd finds
  // either no new unit or a complete one. Both names lie in one folder, as rename needs a single
  // file system.
  const std::string temporary = file + ".new";
  // O_NOFOLLOW refuses a link waiting at the temporary name, and O_TRUNC lets a leftover from an
  // earlier attempt be reused.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The call stands left of the &&, here and in the next line, so that it runs even after a failed
  // write; otherwise the descriptor would stay open.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// A root-owned entry with mode 0755 passes; 0775 fails on the group's write bit.
bool SafeEntry(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The path and every folder above it, each checked without following links.
bool ChainRootOnly(const std::string& path) {
  // Needs an absolute path, which the caller checks: without a slash to cut at, current would
  // never get shorter. "/opt/k/svc" is followed by "/opt/k", "/opt" and "/".
  std::string current = path;
  while (true) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !SafeEntry(st)) return false;
    if (current == "/") return true;
    const auto slash = current.rfind('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
}

}  // namespace

std::string Platform::ServiceUnitFolder() {
  const char* folder = std::getenv("KELMODRIVE_UNIT_FOLDER");
  return folder && *folder ? folder : "/etc/systemd/system";
}

std::string Platform::QuoteExecStartPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return "";
  std::string quoted = "\"";
  for (const char c : path) {
    // A line break would end the ExecStart line early, so such a path is refused rather than
    // escaped.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
    if (c == '\\' || c == '"') quoted += '\\';
    // systemd expands '%' specifiers and '$' variables in ExecStart; doubled, each stands for
    // itself. This adds the extra character and the next line the character proper.
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

bool Platform::IsRootOnlyWritable(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return false;
  struct stat st {};
  if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Both chains count, because someone able to write to a folder on either one could put another
  // program in place.
  return ChainRootOnly(path) && ChainRootOnly(resolved);
}

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD) {
  if ((machineName && *machineName) || (databaseName && *databaseName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) {
    SetLastError(r == -EACCES || r == -EPERM ? ERROR_ACCESS_DENIED : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  // The deleter runs when the last handle sharing this object is closed, and sends what is still
  // queued before the connection closes.
  auto manager = std::shared_ptr<SC_HANDLE__>(new SC_HANDLE__, [](SC_HANDLE__* object) {
    sd_bus_flush_close_unref(object->bus);
    delete object;
  });
  manager->bus = bus;
  return AsHandle(Own(std::move(manager)));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD) {
  if (!Get(manager, false)) return nullptr;
  const std::string name = serviceName ? Platform::Utf16ToUtf8(serviceName) : "";
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  struct stat st {};
  // The file decides, not systemd: a unit known to systemd from another folder is not found here.
  if (::stat(UnitFile(name + ".service").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  auto service = std::make_shared<SC_HANDLE__>();
  // Copies the shared_ptr behind the manager handle, which adds an owner, so the caller may close
  // the two handles in any order.
  service->manager = *Owner(manager);
  service->bus = service->manager->bus;
  service->unit = name + ".service";
  return AsHandle(Own(std::move(service)));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR) {
  SC_HANDLE__* owner = Get(manager, false);
  if (!owner) return nullptr;
  const std::string name = serviceName ? Platform::Utf16ToUtf8(serviceName) : "";
  std::string image;
  // Features with no counterpart here are refused instead of dropped silently. The unnamed
  // parameters, among them the password, are ignored.
  const bool supported = serviceType == SERVICE_WIN32_OWN_PROCESS && !tagId && !(loadOrderGroup && *loadOrderGroup) &&
                         !(dependencies && *dependencies) && !(serviceStartName && *serviceStartName) &&
                         (startType == SERVICE_AUTO_START || startType == SERVICE_DEMAND_START);
  if (!ValidName(name) || !supported || !binaryPathName || !ProgramPath(binaryPathName, image)) {
    // A bad name takes precedence over the other faults when the error is chosen.
    SetLastError(ValidName(name) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string execStart = Platform::QuoteExecStartPath(image);
  if (execStart.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The service runs as root: only root may be able to change what it runs.
  if (!Platform::IsRootOnlyWritable(image)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string unit = name + ".service";
  const std::string file = UnitFile(unit);
  struct stat st {};
  // lstat also finds a link whose target is gone, so the rename in WriteUnit does not replace it.
  if (::lstat(file.c_str(), &st) == 0) {
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  const std::string display = OneLine(displayName && *displayName ? Platform::Utf16ToUtf8(displayName) : name);
  // Type=notify makes systemd wait for the dispatcher's "READY=1", and Restart=on-failure acts on
  // a non-zero exit code. The [Install] section is what enabling reads.
  const std::string text = "[Unit]\nDescription=" + display + "\n\n[Service]\nType=notify\nExecStart=" + execStart +
                           "\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n";
  if (!WriteUnit(file, text)) {
    SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
    return nullptr;
  }
  // The reload comes first, so that systemd knows the new file. A demand-start service stops at
  // this step and is not enabled.
  int r = CallManager(owner->bus, "Reload", "");
  if (r >= 0 && startType == SERVICE_AUTO_START) r = CallWithUnitArray(owner->bus, "EnableUnitFiles", unit, true);
  // Takes the file away again, since a second attempt would otherwise end in ERROR_SERVICE_EXISTS.
  // The error reported is the first one, whatever the second reload answers.
  if (r < 0) {
    ::unlink(file.c_str());
    CallManager(owner->bus, "Reload", "");
    SetLastError(FromErrno(-r));
    return nullptr;
  }
  return OpenServiceW(manager, serviceName, desiredAccess);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  SC_HANDLE__* object = Get(service, true);
  if (!object) return FALSE;
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_PARAMETER);
  int failure = 0;
  if (!IsActive(object->bus, object->unit, failure)) return Fail(failure ? FromErrno(-failure) : ERROR_SERVICE_NOT_ACTIVE);
  // "replace" lets this job displace a conflicting one in the queue. The reply means that the stop
  // is queued, not done, hence the stop pending status below.
  const int r = CallManager(object->bus, "StopUnit", "ss", object->unit.c_str(), "replace");
  if (r < 0) return Fail(FromErrno(-r));
  if (status) {
    *status = SERVICE_STATUS{};
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = SERVICE_STOP_PENDING;
  }
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR*) {
  SC_HANDLE__* object = Get(service, true);
  if (!object) return FALSE;
  if (argc != 0) return Fail(ERROR_INVALID_PARAMETER);
  const int r = CallManager(object->bus, "StartUnit", "ss", object->unit.c_str(), "replace");
  return r < 0 ? Fail(FromErrno(-r)) : TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  SC_HANDLE__* object = Get(service, true);
  if (!object) return FALSE;
  // Disabling comes first, while the unit file with its [Install] section is still there. A
  // running service is not stopped by this function.
  int r = CallWithUnitArray(object->bus, "DisableUnitFiles", object->unit, false);
  if (r < 0) return Fail(FromErrno(-r));
  // A file that is already gone is no failure, so a deletion that broke off before the reload can
  // be repeated.
  if (::unlink(UnitFile(object->unit).c_str()) != 0 && errno != ENOENT)
    return Fail(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
  r = CallManager(object->bus, "Reload", "");
  return r < 0 ? Fail(FromErrno(-r)) : TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  // Frees this handle's shared_ptr and with it one reference, so a handle must not be used or
  // closed again afterwards.
  delete Owner(handle);
  return TRUE;
}
