// The family of the main program's request handlers: one object per page or
// topic of the user-interface program, owned by the UI manager's registry
// under its kind. Handlers return plain values; they never parse requests
// nor write replies.
#pragma once

class UIHandler {
 public:
  virtual ~UIHandler() = default;
};

// Marks the handlers of the settings pages.
class ISettingHandlerInterface : public UIHandler {};

// The registry's kinds.
enum UIHandlerKind : int {
  kBaseSettingHandler = 0,
  kSyncSettingHandler = 1,
  kFileNotificationHandler = 2,
  kConnectSettingHandler = 3,
  kInfoSettingHandler = 4,
  kErrorAndConflictHandler = 5,
  kOnboardHandler = 6,
  kCAPSettingHandler = 7,
  kFaqLinksHandler = 8,
};
