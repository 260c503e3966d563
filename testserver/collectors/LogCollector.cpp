/*
 * Checks posted log batches, keeps the well-formed ones and lets a control request wait until
 * enough records have come. Take validates a batch before it locks, then adds the batch and its
 * count in one step and wakes the waiters. Under mu_, records_ equals the number of records in
 * batches_, so both must change together.
 */
#include "testserver/collectors/LogCollector.h"

#include "testserver/Http.h"

#include <Poco/Net/HTTPServerRequest.h>

#include <chrono>

namespace ts {

namespace {

bool IsProjectKey(const json& value) {
  if (!value.is_string()) return false;
  // get_ref throws on another type, so the string check has to come first.
  const std::string& key = value.get_ref<const std::string&>();
  if (key.size() != 32) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Empty when the batch is well formed, else the reason.
std::string CheckBatch(const json& batch) {
  if (!batch.is_object()) return "Body is not a JSON object";
  // A missing key becomes null here, which IsProjectKey refuses like any other non-string.
  if (!IsProjectKey(batch.value("projectKey", json()))) return "projectKey is not 32 lower-case hex digits";
  if (!batch.contains("version") || !batch["version"].is_string()) return "version is missing";
  if (!batch.contains("records") || !batch["records"].is_array() || batch["records"].empty())
    return "records is not a non-empty array";
  for (const json& record : batch["records"]) {
    if (!record.is_object() || !record.contains("level") || !record["level"].is_string() ||
        !record.contains("message") || !record["message"].is_string())
      return "a record lacks level or message";
  }
  return {};
}

}  // namespace

void LogCollector::Take(Poco::Net::HTTPServerRequest& req, const std::string& body, Reply& reply) {
  // The false turns exceptions off: bad JSON gives a discarded value instead.
  json batch = json::parse(body, nullptr, false);
  const std::string problem = batch.is_discarded() ? "Body is not JSON" : CheckBatch(batch);
  if (!problem.empty()) return reply.Error(400, "BAD_REQUEST", problem);
  json headers = json::array();
  for (const auto& [name, value] : req) headers.push_back({name, value});
  // Counted now because the batch is moved away below.
  const std::size_t count = batch["records"].size();
  {
    std::lock_guard lock(mu_);
    batch["headers"] = std::move(headers);
    batches_.push_back(std::move(batch));
    records_ += count;
  }
  taken_.notify_all();
  reply.Json(200, {{"accepted", count}});
}

bool LogCollector::HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                                 const json&, Reply& reply) {
  if (path != "/control/logs/batches") return false;
  // A unique_lock, since the wait must release the mutex for Take to add records.
  std::unique_lock lock(mu_);
  if (method == "GET") {
    Query query(rawQuery);
    std::size_t atLeast = 0;
    if (query.Has("atLeastRecords")) {
      try {
        atLeast = std::stoul(query.Text("atLeastRecords"));
      } catch (...) {
        lock.unlock();
        reply.Error(400, "BAD_REQUEST", "atLeastRecords is not a number");
        return true;
      }
    }
    // With 3 records held, atLeastRecords=5 waits for 2 more. Without the parameter the condition
    // holds at once. After 10 seconds the reply lists what is there.
    taken_.wait_for(lock, std::chrono::seconds(10), [&] { return records_ >= atLeast; });
    json out = {{"batches", batches_}, {"records", records_}};
    lock.unlock();
    reply.Json(200, out);
  } else if (method == "DELETE") {
    batches_.clear();
    records_ = 0;
    reply.Json(200, {{"batches", json::array()}, {"records", 0}});
  } else {
    reply.Error(405, "METHOD_NOT_ALLOWED", "GET or DELETE");
  }
  return true;
}

}  // namespace ts
