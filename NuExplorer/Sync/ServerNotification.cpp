/*
 * Translates between change actions and text: ToString gives names for the log, and
 * ServerActionByName turns a push's action text into the value that the analyzer folds by.
 */
#include "NuExplorer/Sync/ServerNotification.h"

#include <map>

const char* ToString(NotifyAction action) {
  // Indexed by the enum's number, so the order must follow NotifyAction: Move is 3 and finds the
  // fourth text. A new action needs a text here and a higher bound in the check below, or it
  // prints as "-".
  static const char* const kTexts[] = {"Add",
                                       "Rename",
                                       "Delete",
                                       "Move",
                                       "CreateFilelink",
                                       "DeleteFilelink",
                                       "Restore",
                                       "RecycledClear",
                                       "CancelShared",
                                       "AutouploadClassifyStart",
                                       "AutouploadClassifyComplete",
                                       "AutouploadClassifyCancel",
                                       "Update",
                                       "ChangePermission"};
  const auto value = static_cast<std::int32_t>(action);
  return value >= 0 && value < 14 ? kTexts[value] : "-";
}

std::optional<NotifyAction> ServerActionByName(const std::string& text) {
  using A = NotifyAction;
  // Several texts share one action: "changereskey" is handled as a Delete and "resource_sync" as
  // an Update. The map is built once, on the first call, and only read after that.
  static const std::map<std::string, NotifyAction> kActions = {
      {"add", A::Add},
      {"share_add", A::Add},
      {"rename", A::Rename},
      {"rootrename", A::Rename},
      {"delete", A::Delete},
      {"share_delete", A::Delete},
      {"changereskey", A::Delete},
      {"move", A::Move},
      {"share_move", A::Move},
      {"create_filelink", A::CreateFilelink},
      {"delete_filelink", A::DeleteFilelink},
      {"restore", A::Restore},
      {"recycled_clear", A::RecycledClear},
      {"cancel_shared", A::CancelShared},
      {"autoupload-classify-start", A::AutouploadClassifyStart},
      {"autoupload-classify-complete", A::AutouploadClassifyComplete},
      {"autoupload-classify-cancel", A::AutouploadClassifyCancel},
      {"update", A::Update},
      {"resource_sync", A::Update},
      {"change_auth", A::ChangePermission},
  };
  const auto it = kActions.find(text);
  if (it == kActions.end()) return std::nullopt;
  return it->second;
}
