/*
 * Answers the terms pages with fixed HTML or a redirect and reports whether the path was one of
 * them. The agreement keeps no state: its step travels in the query, from the first request
 * through "step=2" to the return address.
 */
#include "testserver/storage/TermsPages.h"

#include <Poco/Net/HTTPServerResponse.h>

#include "testserver/Http.h"

namespace ts::storage {

namespace {

constexpr char kAgreement[] = "/user2/help/commonTermAgree";

// Both arguments go into the markup unescaped, so callers pass text that is valid HTML.
std::string Page(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body style=\"margin:0;font-family:sans-serif;background:#ffffff;color:#202020\">"
         "<h1 style=\"margin:0;padding:24px;background:#1f6fd6;color:#ffffff;font-size:28px\">" +
         title + "</h1><p style=\"padding:24px;font-size:18px;line-height:1.6\">" + text + "</p></body></html>";
}

void Redirect(Reply& reply, const std::string& location) {
  reply.Response().set("Location", location);
  reply.Raw(302, "text/html; charset=utf-8", "");
}

}  // namespace

bool ServeTermsPage(const std::string& path, const std::string& rawQuery, const Query& query, Reply& reply) {
  if (path == kAgreement) {
    // The first step passes to the second on its own address, the second
    // to the return address ("rurl").
    if (!query.Has("rurl")) {
      reply.Raw(400, "text/html; charset=utf-8", Page("Terms", "No return address."));
    } else if (query.Id("step") != "2") {
      // The raw query is passed on as it came, so "rurl" keeps its encoding: "rurl=X" becomes
      // "step=2&rurl=X".
      Redirect(reply, std::string(kAgreement) + "?step=2&" + rawQuery);
    } else {
      // "/done" becomes "/done?agreed=1", and "/done?a=1" becomes "/done?a=1&agreed=1".
      const std::string back = query.Id("rurl");
      Redirect(reply, back + (back.find('?') == std::string::npos ? "?" : "&") + "agreed=1");
    }
    return true;
  }
  if (path == "/about/explorer/terms") {
    reply.Raw(200, "text/html; charset=utf-8",
              Page("Explorer terms", "These terms govern the use of the explorer and its cloud storage."));
    return true;
  }
  if (path == "/agreement/terms/rurl") {
    reply.Raw(200, "text/html; charset=utf-8", Page("Agreed", "Thank you."));
    return true;
  }
  return false;
}

}  // namespace ts::storage
