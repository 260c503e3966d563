// The HTML of the authentication service's pages. Every text put in is escaped.
#pragma once

#include <string>
#include <vector>

namespace ts::auth {

struct PasswordForm {
  std::string action;                // where the form posts
  std::string title;
  std::string loginParam;            // prefilled account
  std::string error;                 // shown above the form when set
  std::vector<std::pair<std::string, std::string>> hidden;  // further fields
  std::vector<std::string> remembered;  // login ids of KELMO_LOGIN_ID_LIST
};

std::string PasswordFormPage(const PasswordForm& form);
// A page whose script asks the user with confirm(): OK goes to next, Cancel to back.
std::string ConfirmPage(const std::string& message, const std::string& next, const std::string& back);
std::string MessagePage(const std::string& title, const std::string& text);

}  // namespace ts::auth
