/*
 * Gives the drive a host to report to, even when no user interface is installed. The base host
 * shows nothing and keeps notices in memory instead, and its questions get neutral answers.
 * GetDriveHost returns the installed host or else this base one.
 */
#include "NuExplorer/FileManager/DriveHost.h"

#include <atomic>

namespace {
// Not owned: an installed host must live as long as it can be used.
std::atomic<CDriveHost*> g_host{nullptr};
std::mutex g_refresherLock;
std::function<void(const CString&)> g_refresher;
constexpr std::size_t kKeptNotices = 1024;
}  // namespace

void CDriveHost::PostMessageDlgRequest(CString textKey) { Record("dialog", std::move(textKey)); }
void CDriveHost::ShowMessageBox(CString text) { Record("box", std::move(text)); }
bool CDriveHost::CanShowToasts() { return false; }
void CDriveHost::ShowToast(int, CString text, bool) { Record("toast", std::move(text)); }
void CDriveHost::ShowRestrictExtensionsToast(CString text, CString) { Record("extension toast", std::move(text)); }
void CDriveHost::ShowChangeBalloon(CString text) { Record("balloon", std::move(text)); }
void CDriveHost::ShowCommonDlgEx(int, CString text) { Record("common dialog", std::move(text)); }
bool CDriveHost::IsProgramExiting() { return false; }
void CDriveHost::ShowUploadProgress(int percent) {
  CString text;
  text.Format(u"%d", percent);
  Record("progress", std::move(text));
}
void CDriveHost::CloseUploadProgress() { Record("progress closed", CString()); }
// The key stands in for the text, so notices hold keys.
CString CDriveHost::GetLocalString(CString key) { return key; }
CString CDriveHost::ListFreeDriveLetters(CString) { return CString(); }
bool CDriveHost::IsRestrictedExtension(CString) { return false; }
bool CDriveHost::UsePrivateFolder() { return false; }
bool CDriveHost::MessageService() { return false; }
void CDriveHost::StoreDriveName(CString, CString) {}
void CDriveHost::SendOverlayIconRefresh(CString target) {
  Record("overlay refresh", target);
  std::function<void(const CString&)> refresher;
  {
    std::lock_guard guard(g_refresherLock);
    // Copied under the lock and called outside it, so a refresher may itself call
    // SetOverlayIconRefresher without deadlock.
    refresher = g_refresher;
  }
  if (refresher) refresher(target);
}

void SetOverlayIconRefresher(std::function<void(const CString& target)> refresher) {
  std::lock_guard guard(g_refresherLock);
  g_refresher = std::move(refresher);
}

std::vector<CDriveHost::Notice> CDriveHost::Notices() {
  std::lock_guard guard(m_lock);
  return m_notices;
}

void CDriveHost::ClearNotices() {
  std::lock_guard guard(m_lock);
  m_notices.clear();
}

void CDriveHost::Record(std::string kind, CString text) {
  std::lock_guard guard(m_lock);
  // At 1024 notices the oldest makes room for the new one.
  if (m_notices.size() >= kKeptNotices) m_notices.erase(m_notices.begin());
  m_notices.push_back({std::move(kind), std::move(text)});
}

CDriveHost& GetDriveHost() {
  static CDriveHost base;
  CDriveHost* host = g_host.load();
  return host ? *host : base;
}

// Replaces the present host; null brings back the base one.
void SetDriveHost(CDriveHost* host) { g_host.store(host); }

// Test and store are one atomic step, so of several callers racing with their hosts one wins and
// the others get false.
bool InstallDriveHostIfNone(CDriveHost* host) {
  CDriveHost* none = nullptr;
  return g_host.compare_exchange_strong(none, host);
}
