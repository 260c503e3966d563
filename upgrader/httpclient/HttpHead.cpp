/*
 * Gives each descriptor its id, its cached key and its retry decision after a failed transfer.
 */
#include "upgrader/httpclient/HttpHead.h"

#include "upgrader/SystemUtil.h"
#include "upgrader/httpclient/HttpClock.h"

HttpHead::HttpHead(HttpMethod method) : method(method), requestId(NewUuidText(false)) {}

std::string HttpHead::GetRequestKey() {
  // Empty means not yet computed; a built key holds at least the two spaces, so it is never empty.
  if (requestKey.empty()) requestKey = url + " " + postData + " " + headers;
  return requestKey;
}

bool HttpHead::WaitBeforeRetry(std::int32_t transferCode, bool skipDelay) {
  if (!retryEnabled) return false;
  switch (transferCode) {
    case 18:  // CURLE_PARTIAL_FILE
    case 23:  // CURLE_WRITE_ERROR
    case 26:  // CURLE_READ_ERROR
    case 28:  // CURLE_OPERATION_TIMEDOUT
    case 52:  // CURLE_GOT_NOTHING
    case 55:  // CURLE_SEND_ERROR
    case 56:  // CURLE_RECV_ERROR
    case 81:  // CURLE_AGAIN
      break;
    default:
      return false;
  }
  if (retriesLeft <= 0) return false;  // a negative budget set by a caller is spent, too
  std::int64_t delayMs = 0;
  switch (retriesLeft) {
    case 3:
      delayMs = 1000;
      break;
    case 2:
      delayMs = 3000;
      break;
    case 1:
      delayMs = 5000;
      break;
    default:
      break;
  }
  // Starting from 3, successive calls wait 1, 3 and 5 seconds and the fourth answers false. A
  // budget of 5 gives two retries without delay first.
  HttpClock::SleepMicroseconds(skipDelay ? 0 : delayMs * 1000);
  --retriesLeft;
  return true;
}
