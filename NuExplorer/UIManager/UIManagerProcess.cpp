// Starting the user-interface program in a job, polling its pipe, ending it.
#include <unistd.h>

#include "NuExplorer/UIManager/UIManager.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ProgramNames.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Process/Job.h"
#include "Platform/Process/Process.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Error.h"
#include "pipe/PipeClient.h"

namespace {

constexpr DWORD kBusyWaitMs = 1000;
constexpr int kPollStepMs = 100;
// With steps of 100 ms the limit is reached after the 50th failed connection. Only the sleeps are
// counted, so time spent inside Connect comes on top.
constexpr int kPollLimitMs = 5000;

// The name of the folder that holds `folder`'s last entry ("…\x64\" → "x64").
CString LastFolderName(const CString& folder) {
  // All trailing backslashes go first, or the last entry would come out empty. A name without a
  // backslash is returned whole, and an empty one stays empty.
  CString trimmed = folder;
  while (!trimmed.IsEmpty() && trimmed[trimmed.GetLength() - 1] == u'\\') trimmed.Truncate(trimmed.GetLength() - 1);
  const int slash = trimmed.ReverseFind(u'\\');
  return slash < 0 ? trimmed : trimmed.Mid(slash + 1);
}

}  // namespace

CUIManager::CUIManager(CString programFolder, std::u16string pipeName)
    : m_programFolder(std::move(programFolder)), m_pipeName(std::move(pipeName)) {
  // An empty folder stands for the module's own directory.
  if (m_programFolder.IsEmpty()) m_programFolder = OrbCommon::GetModuleDirPath(CString());
  // UIProgramCommandLine appends names directly to the folder, so it has to end in a backslash.
  if (!m_programFolder.IsEmpty() && m_programFolder[m_programFolder.GetLength() - 1] != u'\\') m_programFolder += u'\\';
  CreateHandlers();
}

CUIManager::~CUIManager() {
  // Closing the job ends the program if it still runs.
  if (m_hProcess) CloseHandle(m_hProcess);
  if (m_hJob) CloseHandle(m_hJob);
}

CString CUIManager::UIProgramCommandLine() const {
  const CString program = OrbCommon::InstalledProgramName(u"KelmoDrive_UI.exe");
  CString path = m_programFolder;
  // A development build tree keeps the program in its own output folder.
  if (LastFolderName(m_programFolder) == u"x64") path += CString(u"..\\KelmoDrive_UI\\x64\\ReleaseNW\\");
  path += program;
  // CreateProcessW gets no separate application name, so the quotes keep a folder with spaces from
  // being split into program and arguments.
  return u"\"" + path + u"\"";
}

DWORD CUIManager::UIProcessId() const { return m_hProcess ? GetProcessId(m_hProcess) : 0; }

// Returns 1 once a started program answers on its pipe, 0 when the attempts run out; a count below
// 1 starts nothing. A failed start has already released its handles and goes straight to the next
// attempt, while a program that stays silent is ended first so that two never run side by side.
int CUIManager::StartUIProcessWithRecovery(int attempts) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (!StartUIProcess()) continue;
    if (PollingUIPipe()) return 1;
    TerminateUIProcess();
  }
  OrbLogger(u"UI").Error("UI process not ready after {} launch attempts", attempts);
  return 0;
}

int CUIManager::StartUIProcess() {
  OrbLogger log(u"UI");
  m_hJob = CreateJobObjectW(nullptr, nullptr);
  if (!m_hJob) {
    log.Error("CreateJobObject failed, ec: {}", GetLastError());
    return 0;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // The system ends the program when the job's last handle closes, which also covers this process
  // dying without running the destructor.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(m_hJob, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    log.Error("SetInformationJobObject failed, ec: {}", GetLastError());
    CloseHandle(m_hJob);
    m_hJob = nullptr;
    return 0;
  }
  CString commandLine = UIProgramCommandLine();
  // CreateProcessW may write into its command line, so it gets a modifiable copy.
  std::u16string line = commandLine.Str();
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // Started suspended, the program runs none of its own code before it belongs to the job.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &info)) {
    log.Error("CreateProcessW failed, exe path: {}, ec: {}", commandLine.View(), GetLastError());
    CloseHandle(m_hJob);
    m_hJob = nullptr;
    return 0;
  }
  log.Warn("UI process {} has started", commandLine.View());
  m_hProcess = info.hProcess;
  if (!AssignProcessToJobObject(m_hJob, info.hProcess)) {
    log.Error("AssignProcessToJobObject failed, ec: {}", GetLastError());
    // The program is outside the job here, so closing the job would leave it behind, suspended; it
    // has to be ended by its own handle.
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    m_hProcess = nullptr;
    CloseHandle(m_hJob);
    m_hJob = nullptr;
    return 0;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return 1;
}

int CUIManager::PollingUIPipe() {
  OrbPipe::PipeClient client;
  int waited = 0;
  int ready = 0;
  for (;;) {
    // The probe carries only the introduction.
    if (client.Connect(m_pipeName, kUIProgramClientName, kBusyWaitMs, nullptr) == 0) {
      OrbLogger(u"UI").Warn("UI Pipe is ready after polling in {:.2f}s", waited / 1000.0);
      ready = 1;
      break;
    }
    ::Sleep(kPollStepMs);
    waited += kPollStepMs;
    if (waited >= kPollLimitMs) {
      OrbLogger(u"UI").Error("UI Pipe is not ready after polling in {:.2f}s", waited / 1000.0);
      break;
    }
  }
  client.Close();
  return ready;
}

// Works in any state, since handles that are null are skipped. The kept text connection goes last:
// it led to the program just ended, and the next text request opens a new one.
int CUIManager::TerminateUIProcess() {
  if (m_hProcess) {
    TerminateProcess(m_hProcess, 0);
    CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    OrbLogger(u"UI").Warn("UI process has terminated");
  }
  if (m_hJob) {
    CloseHandle(m_hJob);
    m_hJob = nullptr;
  }
  CloseTextClient();
  return 1;
}
