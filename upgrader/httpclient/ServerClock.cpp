/*
 * Keeps the last parsed server date in one atomic number, so threads can set and read it without a
 * lock.
 */
#include "upgrader/httpclient/ServerClock.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>

#include <atomic>

#include "upgrader/httpclient/HttpClock.h"

namespace {

std::atomic<std::int64_t> g_serverTime{0};

}  // namespace

void SetServerDate(const std::string& text) {
  if (text.empty()) return;
  Poco::DateTime parsed;
  int zone = 0;
  if (!Poco::DateTimeParser::tryParse(text, parsed, zone)) return;
  g_serverTime.store(parsed.timestamp().epochTime());
}

std::int64_t ServerNow() {
  const std::int64_t t = g_serverTime.load();
  // Zero means no date yet, so the system clock answers.
  return t > 0 ? t : HttpClock::UnixSeconds();
}
