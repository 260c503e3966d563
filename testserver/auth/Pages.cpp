/*
 * Assembles complete HTML pages as strings from a shared head, a body of its own for each page and
 * a shared tail; the host handlers pass the result to their HTML reply. Nothing is kept between
 * calls, so what a later request needs has to travel in the form itself. Text bound for markup
 * goes through HtmlEscape, text bound for the script through JsString, and the two are not
 * interchangeable.
 */
#include "testserver/auth/Pages.h"

#include "testserver/auth/Exchange.h"

namespace ts::auth {

namespace {

std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
         "</title></head>\n<body>\n<h1>" + HtmlEscape(title) + "</h1>\n";
}

const char kTail[] = "</body></html>\n";

}  // namespace

std::string PasswordFormPage(const PasswordForm& f) {
  std::string page = Head(f.title);
  if (!f.error.empty()) page += "<p id=\"error\" class=\"error\">" + HtmlEscape(f.error) + "</p>\n";
  page += "<form id=\"login\" method=\"post\" action=\"" + HtmlEscape(f.action) + "\">\n";
  page += "<input id=\"loginParam\" name=\"loginParam\" list=\"remembered\" value=\"" + HtmlEscape(f.loginParam) +
          "\">\n<input id=\"password\" name=\"password\" type=\"password\">\n";
  // The pairs come back with the post under the same names, which lets a handler carry its request
  // across the form without storing it.
  for (const auto& [name, value] : f.hidden)
    page += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlEscape(value) + "\">\n";
  page += "<button id=\"submit\" type=\"submit\">Sign in</button>\n</form>\n<datalist id=\"remembered\">";
  for (const auto& id : f.remembered) page += "<option value=\"" + HtmlEscape(id) + "\">";
  page += "</datalist>\n";
  return page + kTail;
}

std::string ConfirmPage(const std::string& message, const std::string& next, const std::string& back) {
  // The message goes in twice, once as markup and once as a script literal, so the page still
  // shows it while and after the dialog is open.
  return Head("Confirm") + "<p id=\"message\">" + HtmlEscape(message) + "</p>\n<script>\nlocation.href = confirm(" +
         JsString(message) + ") ? " + JsString(next) + " : " + JsString(back) + ";\n</script>\n" + kTail;
}

std::string MessagePage(const std::string& title, const std::string& text) {
  return Head(title) + "<p id=\"message\">" + HtmlEscape(text) + "</p>\n" + kTail;
}

}  // namespace ts::auth
