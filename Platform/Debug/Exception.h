// Structured exceptions over POSIX signals: the exception record, the
// register context and the process-wide unhandled-exception filter.
//
// SetUnhandledExceptionFilter installs handlers for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE and SIGABRT that run on an alternate signal stack. The handler turns
// the signal into an EXCEPTION_POINTERS record (code from the signal and its
// si_code, address = the faulting instruction, registers from the ucontext)
// and calls the filter. The filter runs inside the signal handler: it may
// only do async-signal-safe work.
#pragma once

#include <csignal>

#include "Platform/Win32/Types.h"

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define STATUS_FATAL_APP_EXIT 0x40000015u

#define EXCEPTION_NONCONTINUABLE 0x1u
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  // Access violations and in-page errors: [0] 0 read, 1 write, 8 execute;
  // [1] the data address.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

#define CONTEXT_CONTROL 0x1u
#define CONTEXT_INTEGER 0x2u
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER)

// The general registers of the thread, with the names of the x64 (or ARM64)
// context record.
struct CONTEXT {
  DWORD ContextFlags;
  DWORD Reserved;
#if defined(__x86_64__)
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  DWORD64 EFlags;
#elif defined(__aarch64__)
  DWORD64 X[29];
  DWORD64 Fp;
  DWORD64 Lr;
  DWORD64 Sp;
  DWORD64 Pc;
  DWORD64 Cpsr;
#else
#error "CONTEXT: unsupported processor"
#endif
};
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* exceptionInfo);

// Makes the filter the process's unhandled-exception filter and answers the
// one before it (null at first). A null filter keeps the handlers installed
// and lets every fault take the default action.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// The calling function's registers at the call.
void RtlCaptureContext(PCONTEXT context);

namespace Platform {

// The exception code of a signal: SIGSEGV 0xC0000005, SIGBUS 0xC0000006,
// SIGILL 0xC000001D (0xC0000096 for privileged opcodes), SIGFPE by si_code
// (integer division 0xC0000094, floating overflow 0xC0000091, ...), SIGABRT
// 0x40000015; 0 for other signals.
DWORD ExceptionCodeFromSignal(int signal, int siCode);

// The program counter and stack pointer of a context.
DWORD64 ContextInstructionPointer(const CONTEXT& context);
DWORD64 ContextStackPointer(const CONTEXT& context);

// Gives the calling thread an alternate signal stack (once per thread), so
// that the filter also runs after a stack overflow. Threads that may crash
// call it when they start; SetUnhandledExceptionFilter calls it for its
// caller.
void InstallAlternateSignalStack();

// Return addresses of the calling thread's stack, innermost first (this
// function's caller at [0]); answers the count. Async-signal-safe once
// PrepareStackCapture (or SetUnhandledExceptionFilter) has run.
int CaptureStackFramesSignalSafe(void** frames, int capacity);
// Loads what the stack walker needs, outside any signal handler.
void PrepareStackCapture();

}  // namespace Platform
