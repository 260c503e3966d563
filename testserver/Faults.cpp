/*
 * Keeps fault rules, a request log and a table of held requests, each behind its own mutex because
 * several threads use them. Rules enter as JSON through Set, and Take hands out a copy of the one
 * that fires while counting it down in the table. Threads blocked in Hold and in Held wait on one
 * condition variable, so each change to the held entries or the closed flag wakes both kinds.
 */
#include "testserver/Faults.h"

#include <algorithm>
#include "testserver/Util.h"

namespace ts {

// The whole list is parsed and checked into a local vector before the lock is taken, so one bad
// rule leaves the table as it was. A field of the wrong type ends in the same catch, since the
// JSON library throws for it.
bool FaultTable::Set(const nlohmann::json& rules, bool append, std::string& error) {
  std::vector<FaultRule> parsed;
  const nlohmann::json& list = rules.is_array() ? rules : rules.value("rules", nlohmann::json::array());
  try {
    for (const auto& r : list) {
      FaultRule f;
      f.method = r.value("method", "");
      f.path = r.value("path", "");
      f.match = r.value("match", "exact");
      f.kind = r.value("kind", "");
      f.status = r.value("status", 500);
      f.code = r.value("code", f.code);
      f.description = r.value("description", f.description);
      // Kept apart from the text, so that an explicitly empty body still replaces the JSON error.
      f.hasBody = r.contains("body");
      f.body = r.value("body", "");
      if (r.contains("bodyBase64")) {
        f.hasBody = true;
        if (!Base64Decode(r["bodyBase64"].get<std::string>(), f.body)) throw std::runtime_error("bodyBase64 is not Base64");
      }
      f.latencyMs = r.value("latencyMs", 0);
      f.truncateAfter = r.value("truncateAfter", int64_t(0));
      f.bytesPerSecond = r.value("bytesPerSecond", int64_t(0));
      f.offset = r.value("offset", int64_t(0));
      f.skip = r.value("skip", 0);
      f.times = r.value("times", -1);
      if (f.path.empty()) throw std::runtime_error("a rule needs a path");
      if (f.match != "exact" && f.match != "prefix" && f.match != "contains")
        throw std::runtime_error("match must be exact, prefix or contains");
      if (std::find(kinds_.begin(), kinds_.end(), f.kind) == kinds_.end()) {
        std::string names;
        for (const auto& k : kinds_) names += (names.empty() ? "" : ", ") + k;
        throw std::runtime_error("kind must be one of " + names);
      }
      if (f.latencyMs < 0 || f.latencyMs > 60000) throw std::runtime_error("latencyMs must be 0 to 60000");
      if (f.kind == "throttle" && (f.bytesPerSecond < 1 || f.bytesPerSecond > (int64_t(1) << 30)))
        throw std::runtime_error("bytesPerSecond must be 1 to 2^30");
      if (f.truncateAfter < 0 || f.offset < 0) throw std::runtime_error("truncateAfter and offset must not be negative");
      parsed.push_back(f);
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!append) rules_.clear();
  rules_.insert(rules_.end(), parsed.begin(), parsed.end());
  return true;
}

void FaultTable::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

nlohmann::json FaultTable::ToJson() {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : rules_)
    out.push_back({{"method", f.method}, {"path", f.path}, {"match", f.match}, {"kind", f.kind},
                   {"skip", f.skip},     {"times", f.times}});
  return out;
}

// The first rule in table order that matches and has nothing left to skip wins. With skip 2 and
// times 1, two matching requests pass, the third gets the fault, and from the fourth on the rule
// is spent.
std::optional<FaultRule> FaultTable::Take(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& f : rules_) {
    // Spent rules stay in the list, and ToJson still shows them with times 0.
    if (f.times == 0) continue;
    if (!f.method.empty() && f.method != method) continue;
    bool hit = f.match == "exact"    ? path == f.path
               : f.match == "prefix" ? path.rfind(f.path, 0) == 0
                                     : path.find(f.path) != std::string::npos;
    if (!hit) continue;
    // A skipped match uses up one skip and the search goes on, so a later rule can still fire for
    // the same request.
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.times > 0) --f.times;
    return f;
  }
  return std::nullopt;
}

void RequestLog::Add(nlohmann::json entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(std::move(entry));
  }
  added_.notify_all();
}

nlohmann::json RequestLog::AllOnce(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The result is not checked: after a timeout the caller gets the shorter log.
  added_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
  return nlohmann::json(entries_);
}

nlohmann::json RequestLog::All() {
  std::lock_guard<std::mutex> lock(mu_);
  return nlohmann::json(entries_);
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

bool HoldTable::Hold(const std::string& method, const std::string& path, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) return false;
  const int64_t id = next_++;
  held_[id] = Entry{method, path};
  changed_.notify_all();
  // The wait gives up the mutex, which lets Release and Close get in. Only this call erases the
  // entry, so the lookup by id finds it until the wait ends.
  const bool released = changed_.wait_for(lock, limit, [&] { return closed_ || held_[id].released; });
  const bool ok = released && !closed_;
  held_.erase(id);
  changed_.notify_all();
  return ok;
}

nlohmann::json HoldTable::Held(size_t atLeast, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto waiting = [&] {
    size_t n = 0;
    for (const auto& [id, entry] : held_) n += entry.released ? 0 : 1;
    return n;
  };
  if (atLeast > 0) changed_.wait_for(lock, timeout, [&] { return waiting() >= atLeast; });
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, entry] : held_)
    if (!entry.released) out.push_back({{"id", id}, {"method", entry.method}, {"path", entry.path}});
  return out;
}

int HoldTable::Release(std::optional<int64_t> id) {
  std::lock_guard<std::mutex> lock(mu_);
  int count = 0;
  for (auto& [key, entry] : held_)
    if (!entry.released && (!id || *id == key)) {
      // Only marked here: the thread in Hold erases its own entry once it wakes, so Held and a
      // second Release must pass over marked ones.
      entry.released = true;
      ++count;
    }
  changed_.notify_all();
  return count;
}

void HoldTable::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace ts
