/*
 * Turns fatal signals into exception records and passes them to one process-wide filter.
 * SetUnhandledExceptionFilter installs the handlers once, gives the calling thread an alternate
 * stack, prepares the stack walker and then swaps in the filter. On a fault CrashHandler claims
 * the single handling slot, builds the record and registers on its own stack and calls the filter,
 * whose answer decides between resuming the thread and the signal's default action. The filter and
 * the slot are atomics because a signal handler must not wait for a mutex.
 */
#include "Platform/Debug/Exception.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <execinfo.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Used for both mapping and unmapping, so the two sizes agree. The filter and everything it calls
// must fit in it.
constexpr std::size_t kAltStackSize = 256 * 1024;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// The thread that is handling a fault; 0 while none is.
std::atomic<pid_t> g_handlingThread{0};
std::mutex g_installLock;
// Guarded by g_installLock.
bool g_installed = false;

void ContextFromUcontext(const ucontext_t* uc, CONTEXT* c) {
  c->ContextFlags = CONTEXT_FULL;
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  c->Rax = static_cast<DWORD64>(r[REG_RAX]);
  c->Rcx = static_cast<DWORD64>(r[REG_RCX]);
  c->Rdx = static_cast<DWORD64>(r[REG_RDX]);
  c->Rbx = static_cast<DWORD64>(r[REG_RBX]);
  c->Rsp = static_cast<DWORD64>(r[REG_RSP]);
  c->Rbp = static_cast<DWORD64>(r[REG_RBP]);
  c->Rsi = static_cast<DWORD64>(r[REG_RSI]);
  c->Rdi = static_cast<DWORD64>(r[REG_RDI]);
  c->R8 = static_cast<DWORD64>(r[REG_R8]);
  c->R9 = static_cast<DWORD64>(r[REG_R9]);
  c->R10 = static_cast<DWORD64>(r[REG_R10]);
  c->R11 = static_cast<DWORD64>(r[REG_R11]);
  c->R12 = static_cast<DWORD64>(r[REG_R12]);
  c->R13 = static_cast<DWORD64>(r[REG_R13]);
  c->R14 = static_cast<DWORD64>(r[REG_R14]);
  c->R15 = static_cast<DWORD64>(r[REG_R15]);
  c->Rip = static_cast<DWORD64>(r[REG_RIP]);
  c->EFlags = static_cast<DWORD64>(r[REG_EFL]);
#elif defined(__aarch64__)
  for (int i = 0; i < 29; ++i) c->X[i] = uc->uc_mcontext.regs[i];
  c->Fp = uc->uc_mcontext.regs[29];
  c->Lr = uc->uc_mcontext.regs[30];
  c->Sp = uc->uc_mcontext.sp;
  c->Pc = uc->uc_mcontext.pc;
  c->Cpsr = uc->uc_mcontext.pstate;
#endif
}

// Access kind of a memory fault: 0 read, 1 write, 8 execute.
ULONG_PTR AccessKind(const ucontext_t* uc, const siginfo_t* info) {
#if defined(__x86_64__)
  // The processor's page-fault code: bit 0x10 marks an instruction fetch, bit 0x2 a write. A
  // user-mode write gives 0x6 and so 1; a user-mode fetch gives 0x14 and so 8.
  const greg_t err = uc->uc_mcontext.gregs[REG_ERR];
  if (err & 0x10) return 8;
  if (err & 0x2) return 1;
  (void)info;
  return 0;
#else
  (void)uc;
  (void)info;
  return 0;
#endif
}

// The sign of si_code tells the two cases apart: kill gives SI_USER (0) and raise SI_TKILL (-6),
// while a fault such as SEGV_MAPERR is positive. SIGABRT is always raised again, as no instruction
// would repeat it.
void TakeDefaultAction(int signal, const siginfo_t* info) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  // A fault raised by the processor comes back when the instruction runs
  // again; a signal that was sent (kill, raise, abort) is sent once more and
  // arrives when the handler returns.
  if (info->si_code <= 0 || signal == SIGABRT) ::raise(signal);
}

void CrashHandler(int signal, siginfo_t* info, void* context) {
  // The interrupted code may go on after the handler and must find its errno unchanged.
  const int savedErrno = errno;
  const pid_t self = ::gettid();
  pid_t idle = 0;
  // When the exchange fails it stores the slot's owner in idle, so the comparison below tells this
  // thread's own nested fault from a fault in another thread.
  if (!g_handlingThread.compare_exchange_strong(idle, self)) {
    if (idle == self) {
      // A second fault while this thread handles the first one.
      TakeDefaultAction(signal, info);
      errno = savedErrno;
      return;
    }
    // Another thread is handling its fault and ends the process.
    for (;;) ::pause();
  }

  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  EXCEPTION_RECORD record = {};
  CONTEXT registers = {};
  ContextFromUcontext(uc, &registers);
  record.ExceptionCode = Platform::ExceptionCodeFromSignal(signal, info->si_code);
  record.ExceptionAddress = reinterpret_cast<PVOID>(Platform::ContextInstructionPointer(registers));
  if (signal == SIGABRT) record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  // Only a fault reported by the kernel carries a data address; for a signal that was sent, those
  // bytes of siginfo hold other data, so the record keeps zero parameters.
  if ((signal == SIGSEGV || signal == SIGBUS) && info->si_code > 0) {
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = AccessKind(uc, info);
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers = {&record, &registers};

  const LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load(std::memory_order_acquire);
  const LONG result = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
  // The slot is freed before returning so that a later fault can be handled. For SIGABRT this
  // answer is ignored and the default action follows.
  if (result == EXCEPTION_CONTINUE_EXECUTION && signal != SIGABRT) {
    g_handlingThread.store(0);
    errno = savedErrno;
    return;
  }
  if (result == EXCEPTION_EXECUTE_HANDLER) {
    // Handled: the process ends by its signal, without a core file.
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  // The slot stays taken, so other faulting threads keep waiting in pause() until the process
  // ends.
  TakeDefaultAction(signal, info);
  errno = savedErrno;
}

void InstallHandlers() {
  for (int signal : kHandledSignals) {
    struct sigaction action = {};
    action.sa_sigaction = CrashHandler;
    // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room
    // left. SA_SIGINFO supplies the siginfo and register context that CrashHandler reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  {
    std::lock_guard<std::mutex> lock(g_installLock);
    if (!g_installed) {
      InstallHandlers();
      g_installed = true;
    }
  }
  // Outside the once-only block because the alternate stack belongs to a thread, so each calling
  // thread needs its own.
  Platform::InstallAlternateSignalStack();
  Platform::PrepareStackCapture();
  // Comes last, so a new filter is visible only when the stack and the walker are ready. A fault
  // before the first exchange finds null and takes the default action.
  return g_filter.exchange(filter, std::memory_order_acq_rel);
}

__attribute__((noinline)) void RtlCaptureContext(PCONTEXT context) {
  ucontext_t uc;
  ::getcontext(&uc);
  *context = CONTEXT{};
  ContextFromUcontext(&uc, context);
}

namespace Platform {

DWORD ExceptionCodeFromSignal(int signal, int siCode) {
  switch (signal) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return siCode == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (siCode) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        // Also taken by a SIGFPE that was sent with kill, whose si_code of 0 matches no case.
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGABRT: return STATUS_FATAL_APP_EXIT;
    default: return 0;
  }
}

DWORD64 ContextInstructionPointer(const CONTEXT& context) {
#if defined(__x86_64__)
  return context.Rip;
#else
  return context.Pc;
#endif
}

DWORD64 ContextStackPointer(const CONTEXT& context) {
#if defined(__x86_64__)
  return context.Rsp;
#else
  return context.Sp;
#endif
}

namespace {

// The calling thread's alternate stack, given back when the thread ends.
struct AlternateStack {
  void* memory = nullptr;
  // The stack is disabled before it is unmapped; otherwise a signal late in the thread's end would
  // run on memory that is gone. A null pointer means this code installed none, and a stack set by
  // others is left alone.
  ~AlternateStack() {
    if (!memory) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kAltStackSize);
  }
};

}  // namespace

void InstallAlternateSignalStack() {
  thread_local AlternateStack own;
  thread_local bool checked = false;
  if (checked) return;
  stack_t current = {};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) {
    checked = true;  // someone else gave this thread one
    return;
  }
  void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  // checked stays false here, so the next call on this thread tries again.
  if (memory == MAP_FAILED) return;
  stack_t stack = {};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, kAltStackSize);
    return;
  }
  // Set only after sigaltstack succeeded, since the destructor switches off the thread's stack
  // whenever this is set.
  own.memory = memory;
  checked = true;
}

__attribute__((noinline)) int CaptureStackFramesSignalSafe(void** frames, int capacity) {
  void* const caller = __builtin_return_address(0);
  void* all[256];
  // A fixed array, because a signal handler must not allocate. Capacity 10 asks for 12 entries;
  // capacity 1000 asks for 256, of which 255 remain with the caller at index 1.
  const int want = capacity + 2 < 256 ? capacity + 2 : 256;
  const int got = ::backtrace(all, want);
  // From the caller's frame on (a sanitizer may interpose a frame above this one's).
  int first = 1;
  for (int i = 0; i < got && i < 3; ++i) {
    if (all[i] == caller) {
      first = i;
      break;
    }
  }
  int n = 0;
  for (int i = first; i < got && n < capacity; ++i) frames[n++] = all[i];
  return n;
}

void PrepareStackCapture() {
  // The first walk loads the unwinder, which allocates.
  static const bool ready = [] {
    void* frames[4];
    ::backtrace(frames, 4);
    return true;
  }();
  (void)ready;
}

}  // namespace Platform
