/*
 * Checks a typed account and fetches the department list on background threads, and hands the
 * outcome to the login panel's window as posted messages. LoginWorker copies its input, validates
 * it as a phone number or an e-mail address, asks LoginApiClient about it and posts either a
 * result record or an empty result; notices for progress and errors travel separately.
 * DepartmentWorker follows the same pattern without input. SetInput has to come before Start,
 * because the thread copies the input once. The stop flag is tested between steps, so a cancel
 * takes effect at the next test.
 */
#include "loginsdk/LoginWorker.h"

#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "loginsdk/LogMask.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {

namespace {

// Guards the input of every login worker.
std::shared_mutex& InputLock() {
  // One lock for all workers, not one for each; it is held only while the input is copied in or
  // out.
  static std::shared_mutex lock;
  return lock;
}

std::u16string Number(int64_t value) { return Utf8ToUtf16(std::to_string(value)); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// '@' is deliberately not in the set: MatchesEmailPattern skips the first one, so a second one
// fails here.
bool IsEmailChar(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'_' ||
         c == u'.' || c == u'!';
}

// The record is the receiver's once posted; the sender frees it otherwise.
template <typename Post>
void PostRecord(Post&& post, UINT message, int32_t code, const std::u16string& text) {
  auto* record = new LoginResultRecord;
  // The length leaves out the terminator: "abc" gives length 3 in an array of 4 units.
  record->code = code;
  record->length = static_cast<int32_t>(text.size());
  record->text = std::make_unique<char16_t[]>(text.size() + 1);
  text.copy(record->text.get(), text.size());
  record->text[text.size()] = 0;
  // wParam 1 goes with a record in lParam, while the empty result is posted with 0 and 0. After a
  // successful post the record must not be touched, as the receiver may already have freed it.
  if (!post(message, 1, reinterpret_cast<LPARAM>(record))) delete record;
}

template <typename Post>
void PostNotice(Post&& post, int32_t state, int32_t type, const std::u16string& text) {
  auto* notice = new LoginNotice{state, type, text};
  // The same ownership rule as for a result record.
  if (!post(kLoginNoticeMessage, 0, reinterpret_cast<LPARAM>(notice))) delete notice;
}

}  // namespace

bool MatchesPhonePattern(const std::u16string& text, int32_t serviceName) {
  // Edition 0 takes no phone numbers at all. The minimum of 7 counts hyphens too, so "010-123" is
  // long enough; it also makes front() and back() valid below.
  if (serviceName == 0 || text.size() < 7) return false;
  // One pass over the language of "([0-9]+-?)*[0-9]".
  if (!IsDigit(text.front()) || !IsDigit(text.back())) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'-') {
      // With a digit required at both ends, barring two hyphens in a row is all that remains of
      // the pattern: "010-1234" matches, "010--1234" does not.
      if (text[i - 1] == u'-') return false;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

bool MatchesEmailPattern(const std::u16string& text) {
  // 257 is 128 characters before the '@', the '@' itself and 128 after it.
  if (text.size() > 257) return false;
  const size_t at = text.find(u'@');
  if (at == std::u16string::npos || at == 0 || at > 128) return false;
  const size_t domain = text.size() - at - 1;
  if (domain == 0 || domain > 128) return false;
  // Only the characters are checked, not the shape of the domain, so "a@b" is accepted.
  for (size_t i = 0; i < text.size(); ++i)
    if (i != at && !IsEmailChar(text[i])) return false;
  return true;
}

LoginWorker::LoginWorker(HWND target) : BaseThread(target) {}

void LoginWorker::SetInput(const std::u16string& account, const std::u16string& countryCode, int32_t loginType) {
  std::unique_lock<std::shared_mutex> guard(InputLock());
  m_account = account;
  m_countryCode = countryCode;
  m_loginType = loginType;
}

void LoginWorker::Start() {
  // The worker must already be owned by a shared_ptr, or shared_from_this throws. The lambda's
  // copy keeps the object alive until the detached thread ends, even if its creator lets go of it.
  auto self = std::static_pointer_cast<LoginWorker>(shared_from_this());
  std::thread([self] { self->WorkerThread(); }).detach();
}

void LoginWorker::Report(int32_t state, int32_t type, const std::u16string& text) {
  PostNotice([this](UINT m, WPARAM w, LPARAM l) { return Post(m, w, l); }, state, type, text);
}

// Nothing is posted while the panel's window is not known.
bool LoginWorker::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_target && PostUnlessStopped(message, wParam, lParam);
}

void LoginWorker::PostEmpty() { Post(kCheckInputResultMessage, 0, 0); }

void LoginWorker::WorkerThread() {
  std::u16string account, countryCode;
  int32_t loginType = 0;
  {
    // Copied under the lock and used without it, so a slow request does not block SetInput on this
    // or another worker.
    std::shared_lock<std::shared_mutex> guard(InputLock());
    account = m_account;
    countryCode = m_countryCode;
    loginType = m_loginType;
  }
  if (m_stop.load()) {
    Report(1, 0, u"[WorkerThread Cancel]::loginType: " + Number(loginType) + u" ::account: " + HashText8(account));
    return;
  }
  // Only the lengths are reported, which keeps the account and country code themselves out of the
  // notice.
  Report(1, 0, u"[WorkerThread begin]::loginType: " + Number(loginType) + u" ::account length(): " +
                   Number(static_cast<int64_t>(account.size())) + u" ::CryNumber length:" +
                   Number(static_cast<int64_t>(countryCode.size())));
  // Type 1 is a phone login; 2 and 3 do nothing beyond the notice above; every other value is
  // taken as an e-mail login.
  if (loginType == 1)
    PhoneLogin(account, countryCode);
  else if (loginType != 2 && loginType != 3)
    EmailLogin(account);
}

// Returns the trimmed account when it is acceptable and an empty text when it was refused or the
// worker was stopped. For a refused account the notice has already been sent, so the caller adds
// just the empty result.
std::u16string LoginWorker::VerifyEmail(const std::u16string& account) {
  if (m_stop.load()) {
    Report(2, 0, u"_VerifyEmail meet cancel");
    return {};
  }
  const std::u16string trimmed = TrimWhiteSpace(account);
  if (trimmed.empty()) {
    Report(0, 2, u"");
    return {};
  }
  const std::u16string half = ToHalfWidth(trimmed);
  const int32_t serviceName = SdkConfiguration::GetInstance().Snapshot().ServiceName;
  // A phone number is accepted here as well, except in edition 0, where the phone pattern never
  // matches.
  if (!MatchesPhonePattern(half, serviceName) && !MatchesEmailPattern(half)) {
    // The notice type depends on whether an '@' was typed: "user@" gives 8, "user" gives 3.
    Report(0, half.find(u'@') != std::u16string::npos ? 8 : 3, u"");
    return {};
  }
  if (m_stop.load()) return {};
  return trimmed;
}

void LoginWorker::EmailLogin(const std::u16string& account) {
  const std::u16string verified = VerifyEmail(account);
  if (verified.empty()) {
    PostEmpty();
    return;
  }
  if (m_stop.load()) return;
  const size_t at = verified.find(u'@');
  // An accepted phone number has no '@', so the whole text stands for the domain.
  const std::u16string domain = at == std::u16string::npos ? verified : verified.substr(at + 1);
  if (domain.empty()) {
    Report(0, 3, u"");
    PostEmpty();
    return;
  }
  Report(1, 12, u"CheckInputValue->Email Login Start");
  ReplyRecord reply;
  // A result is posted only when the call returns true.
  if (LoginApiClient::GetInstance().CheckInputValue(verified, u"", reply)) PostCheckResult(reply.code, reply.body);
}

void LoginWorker::PhoneLogin(const std::u16string& account, const std::u16string& countryCode) {
  // Converted before the test, because the pattern knows only the digits 0 to 9 and the hyphen.
  const std::u16string normalised = ToHalfWidth(TrimWhiteSpace(account));
  if (!MatchesPhonePattern(normalised, SdkConfiguration::GetInstance().Snapshot().ServiceName)) {
    Report(0, 7, u"");
    PostEmpty();
    return;
  }
  Report(1, 12, u"CheckInputValue->Phone Login Start");
  ReplyRecord reply;
  if (LoginApiClient::GetInstance().CheckInputValue(normalised, countryCode, reply))
    PostCheckResult(reply.code, reply.body);
}

void LoginWorker::PostCheckResult(int32_t status, const std::string& body) {
  if (m_stop.load()) {
    Report(1, 0, u"Meet Cancel when check main&phone response");
    PostEmpty();
    return;
  }
  const std::u16string statusText = u"(" + Number(status) + u")";
  // Any status but 200 is reported as a notice with the masked body and the status, for example
  // "(404)", followed by the empty result.
  if (status != 200) {
    Report(0, 4, MaskLogText(Utf8ToUtf16OrBytes(body)) + statusText);
    PostEmpty();
    return;
  }
  std::u16string text;
  try {
    text = Utf8ToUtf16(body);
  } catch (const std::range_error&) {
    // A reply that is not UTF-8 cannot be read by the page.
    Report(0, 4, MaskLogText(Utf8ToUtf16OrBytes(body)) + statusText);
    PostEmpty();
    return;
  }
  // The record carries code 0 here, not the HTTP status, which can only be 200 at this point.
  PostRecord([this](UINT m, WPARAM w, LPARAM l) { return Post(m, w, l); }, kCheckInputResultMessage,
             0, text);
}

DepartmentWorker::DepartmentWorker(HWND target) : BaseThread(target) {}

void DepartmentWorker::Start() {
  // Ownership is the same as in LoginWorker::Start: the thread's own reference keeps the object
  // alive.
  auto self = std::static_pointer_cast<DepartmentWorker>(shared_from_this());
  std::thread([self] { self->WorkerThread(); }).detach();
}

void DepartmentWorker::WorkerThread() {
  ReplyRecord reply;
  LoginApiClient::GetInstance().GetDepartmentList(reply);
  // Stands in for LoginWorker::Post: nothing is posted without a target window or after a stop.
  auto post = [this](UINT m, WPARAM w, LPARAM l) { return m_target && PostUnlessStopped(m, w, l); };
  if (m_stop.load()) {
    PostNotice(post, 1, 0, u"Meet Cancel when get deparment list response");
    post(kDepartmentListResultMessage, 0, 0);
    return;
  }
  std::u16string text;
  try {
    text = Utf8ToUtf16(reply.body);
  } catch (const std::range_error&) {
    // A list that is not UTF-8 cannot be read by the page.
    PostNotice(post, 0, 4, MaskLogText(Utf8ToUtf16OrBytes(reply.body)) + u"(" + Number(reply.code) + u")");
    post(kDepartmentListResultMessage, 0, 0);
    return;
  }
  // Unlike the account check, the status is not tested here; the receiver gets the code with the
  // text and has to judge it.
  PostRecord(post, kDepartmentListResultMessage, reply.code, text);
}

}  // namespace LoginSDK
