// One libcurl easy handle of the HTTP client, with the pool key it was made
// for. The handle is freed with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

typedef void CURL;

class HttpConnection {
 public:
  static constexpr std::int64_t kIdleSeconds = 15;

  HttpConnection(std::string hostKey, CURL* handle);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  CURL* GetHandle() const { return m_handle; }
  const std::string& GetHostKey() const { return m_hostKey; }
  // Seconds since 1970 when it last entered the pool; 0 when new.
  std::int64_t GetLastUsed() const { return m_lastUsed.load(); }
  bool IsReusable() const { return m_reusable; }
  void SetReusable(bool reusable) { m_reusable = reusable; }

  // Last used := now.
  void Touch();
  // Idle for more than kIdleSeconds.
  bool IsExpired() const;

 private:
  const std::string m_hostKey;
  CURL* const m_handle;
  std::atomic<std::int64_t> m_lastUsed{0};
  bool m_reusable = true;
};
