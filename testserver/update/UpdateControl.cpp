// The update service's part of the control API, below /control/update/.
#include "testserver/Http.h"
#include "testserver/PushPublisher.h"
#include "testserver/update/UpdateContext.h"

#include <fstream>
#include <sstream>

namespace ts::update {

// Picks the operation by name and method together, and each branch that answers returns. A known
// name with the wrong method therefore falls through to the 404 at the end.
void HandleUpdateControl(UpdateContext& c, const std::string& m, const std::string& op, const std::string& rawQuery,
                         const json& body, Reply& reply) {
  if (op == "publish" && m == "POST") return reply.Send(c.store.Publish(body, c.baseUrl));
  if (op == "channel" && m == "POST") return reply.Send(c.store.SetChannel(body));
  if (op == "notices" && m == "POST") {
    c.notices.Seed(body);
    return reply.Json(200, json::object());
  }
  if (op == "pushNotices" && m == "POST") {
    if (!c.push || !c.push->Enabled()) return reply.Error(503, "NO_BROKER", "The test server has no broker");
    // A serviceId of "abc" gives the topic "notice/abc", and absent notices are sent as an empty
    // array.
    const std::string topic = "notice/" + body.value("serviceId", std::string());
    const json message = {{"notices", body.contains("notices") ? body["notices"] : json::array()}};
    if (!c.push->Publish(topic, message.dump())) return reply.Error(502, "PUBLISH_FAILED", "The broker took nothing");
    return reply.Json(200, {{"topic", topic}});
  }
  if (op == "uploads" && m == "GET") return reply.Send(c.store.Uploads());
  if (op == "upload" && m == "GET") {
    std::shared_ptr<const Blob> blob;
    // blob is filled only on success. Holding it keeps the file on disk while it is read, even if
    // a reset removes the upload meanwhile.
    Result r = c.store.UploadOf(Query(rawQuery).Text("name"), blob);
    if (r.error) return reply.Send(r);
    std::ifstream in(blob->Path(), std::ios::binary);
    std::ostringstream bytes;
    // An empty file sets the fail state of bytes, but str() still returns the empty text, so an
    // empty upload is answered correctly.
    bytes << in.rdbuf();
    return reply.Raw(200, "application/octet-stream", bytes.str());
  }
  if (op == "faults" && ReplyFaultsControl(reply, c.faults, m, Query(rawQuery).Text("append") == "true", body)) return;
  if (op == "requests") {
    bool ok = true;
    const int64_t atLeast = Query(rawQuery).Int("atLeast", 0, ok);
    // A value that does not parse or is negative counts as 0, which also keeps it from wrapping to
    // a huge size_t.
    if (ReplyLogControl(reply, c.log, m, ok && atLeast > 0 ? size_t(atLeast) : 0)) return;
  }
  if (op == "reset" && m == "POST") {
    c.store.Reset();
    c.notices.Reset();
    c.faults.Clear();
    c.log.Clear();
    return reply.Json(200, json::object());
  }
  reply.Error(404, "NOT_FOUND", "No such control API: " + m + " /control/update/" + op);
}

}  // namespace ts::update
