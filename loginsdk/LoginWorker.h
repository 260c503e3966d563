// The login workers: the domain check of a typed account and the department
// list, each run on a detached thread of its own whose results are posted to
// the login panel's window. A worker is owned through a shared pointer that
// its thread shares; once cancelled it posts nothing more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "loginsdk/BaseThread.h"

namespace LoginSDK {

// Domain-check reply for the first page (WM_USER + 6) and the department
// list (WM_USER + 15). wParam 1: lParam is a heap LoginResultRecord that the
// receiver frees; wParam 0: no record.
inline constexpr UINT kCheckInputResultMessage = 0x0400u + 6;
inline constexpr UINT kDepartmentListResultMessage = 0x0400u + 15;

struct LoginResultRecord {
  int32_t code = 0;
  int32_t length = 0;  // characters of text, without the terminating zero
  std::unique_ptr<char16_t[]> text;
};

// Input rules of the login page, on the worker's thread.
// Digits in groups joined by single "-", starting and ending with a digit, at
// least 7 characters; never for service edition 0.
bool MatchesPhonePattern(const std::u16string& text, int32_t serviceName);
// 1 to 128 of [A-Za-z0-9-_.!], "@", 1 to 128 of the same.
bool MatchesEmailPattern(const std::u16string& text);

class LoginWorker : public BaseThread {
 public:
  explicit LoginWorker(HWND target);

  // loginType: 0 e-mail, 1 phone, 2 and 3 social logins (nothing to check).
  void SetInput(const std::u16string& account, const std::u16string& countryCode, int32_t loginType);
  void Start() override;
  void Cancel() { Stop(); }

 private:
  void WorkerThread();
  void EmailLogin(const std::u16string& account);
  void PhoneLogin(const std::u16string& account, const std::u16string& countryCode);
  // The verified (trimmed) account, or empty after a report.
  std::u16string VerifyEmail(const std::u16string& account);
  void PostCheckResult(int32_t status, const std::string& body);
  void Report(int32_t state, int32_t type, const std::u16string& text);
  bool Post(UINT message, WPARAM wParam, LPARAM lParam);
  void PostEmpty();

  std::u16string m_account;
  std::u16string m_countryCode;
  int32_t m_loginType = 0;
};

class DepartmentWorker : public BaseThread {
 public:
  explicit DepartmentWorker(HWND target);
  void Start() override;
  void Cancel() { Stop(); }

 private:
  void WorkerThread();
};

}  // namespace LoginSDK
