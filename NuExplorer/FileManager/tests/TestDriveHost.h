// A drive host for the tests: the base's recorded notices, answers the
// test sets, and the drive names a rename stored. Installed while it lives.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "NuExplorer/FileManager/DriveHost.h"

class TestDriveHost : public CDriveHost {
 public:
  TestDriveHost() { SetDriveHost(this); }
  ~TestDriveHost() override { SetDriveHost(nullptr); }

  CString freeLetters = u"WXYZDEFGHIJKLMNOPQRSTUV";
  std::set<CString> restricted;
  bool toasts = false;
  bool privateFolder = false;
  bool messageService = false;

  CString ListFreeDriveLetters(CString) override { return freeLetters; }
  bool IsRestrictedExtension(CString extension) override { return restricted.count(extension) > 0; }
  bool CanShowToasts() override { return toasts; }
  bool UsePrivateFolder() override { return privateFolder; }
  bool MessageService() override { return messageService; }
  void StoreDriveName(CString driveLetter, CString name) override {
    std::lock_guard guard(m_lock);
    names.emplace_back(driveLetter, name);
  }

  void ShowUploadProgress(int percent) override {
    CDriveHost::ShowUploadProgress(percent);
    m_changed.notify_all();
  }
  void CloseUploadProgress() override {
    CDriveHost::CloseUploadProgress();
    m_changed.notify_all();
  }
  // Until a notice of the kind with the text is recorded; false after 60 s.
  bool WaitForNotice(const std::string& kind, CString text) {
    std::unique_lock guard(m_waitLock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] {
      const auto texts = TextsOf(kind);
      return std::find(texts.begin(), texts.end(), text) != texts.end();
    });
  }

  // The texts of the notices of one kind, oldest first.
  std::vector<CString> TextsOf(const std::string& kind) {
    std::vector<CString> texts;
    for (const Notice& notice : Notices())
      if (notice.kind == kind) texts.push_back(notice.text);
    return texts;
  }

  std::vector<std::pair<CString, CString>> names;

 private:
  std::mutex m_lock;
  std::mutex m_waitLock;
  std::condition_variable m_changed;
};
