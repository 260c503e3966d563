// Faults that tests inject into the drive API, and the log of its requests.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ts {

struct FaultRule {
  std::string method;          // empty: any method
  std::string path;            // compared with the request path (decoded)
  std::string match = "exact";  // "exact", "prefix" or "contains"
  std::string kind;            // "latency", "error", "drop", "truncate", "close", "throttle", "corrupt", "hold"
  int status = 500;
  std::string code = "INTERNAL_SERVER_ERROR";
  std::string description = "Injected failure";
  std::string body;            // raw error body instead of the JSON error ("bodyBase64": any bytes)
  bool hasBody = false;
  int latencyMs = 0;
  int64_t truncateAfter = 0;   // body bytes sent before the connection is cut
  int64_t bytesPerSecond = 0;  // throttle: the pace of the reply body
  int64_t offset = 0;          // corrupt: the body byte that is changed
  int skip = 0;                // matching requests let through first
  int times = -1;              // how often it fires; -1: always
};

class FaultTable {
 public:
  // The kinds this table's service carries out; rules of other kinds are refused.
  explicit FaultTable(std::vector<std::string> kinds = {"latency", "error", "drop", "truncate", "close"})
      : kinds_(std::move(kinds)) {}
  // Replaces (or with append adds to) the rules; false with a reason on bad input.
  bool Set(const nlohmann::json& rules, bool append, std::string& error);
  void Clear();
  nlohmann::json ToJson();
  // The rule that fires for this request, if any; counts it.
  std::optional<FaultRule> Take(const std::string& method, const std::string& path);

 private:
  const std::vector<std::string> kinds_;
  std::mutex mu_;
  std::vector<FaultRule> rules_;
};

// Requests a "hold" rule caught: each waits, its body read, before its
// reply until a test releases it (or at the latest after the time limit).
class HoldTable {
 public:
  // Until released (true), closed or the limit has passed (false).
  bool Hold(const std::string& method, const std::string& path, std::chrono::milliseconds limit);
  // [{"id", "method", "path"}] of the requests waiting, oldest first, once
  // at least `atLeast` wait or the time is up.
  nlohmann::json Held(size_t atLeast = 0, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // Releases the request of the id, or every one without an id; how many.
  int Release(std::optional<int64_t> id);
  // Releases every request, now and later (the server stops).
  void Close();

 private:
  struct Entry {
    std::string method, path;
    bool released = false;
  };
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<int64_t, Entry> held_;
  int64_t next_ = 1;
  bool closed_ = false;
};

class RequestLog {
 public:
  void Add(nlohmann::json entry);
  nlohmann::json All();
  // All, once the log holds at least `count` entries or the time is up
  // (an entry is added just before the end of its reply is sent).
  nlohmann::json AllOnce(size_t count, std::chrono::milliseconds timeout);
  void Clear();

 private:
  std::mutex mu_;
  std::condition_variable added_;
  std::vector<nlohmann::json> entries_;
};

}  // namespace ts
