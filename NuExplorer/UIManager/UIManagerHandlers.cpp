// The handler registry: one handler per kind for the manager's whole life.
#include "NuExplorer/UIInterfaces/BaseSettingHandler.h"
#include "NuExplorer/UIInterfaces/CAPSettingHandler.h"
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"
#include "NuExplorer/UIInterfaces/ErrorAndConflictHandler.h"
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"
#include "NuExplorer/UIInterfaces/NotificationHandlers.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "NuExplorer/UIManager/UIManager.h"

// Builds the handlers and stores each under its kind in m_handlers, which owns them through
// unique_ptr. It has to run before code that expects to find a handler. Running it again would
// destroy the earlier objects and leave pointers to them dangling.
void CUIManager::CreateHandlers() {
  m_handlers[kBaseSettingHandler] = std::make_unique<CBaseSettingHandler>();
  // This one comes from a factory that may return null. Nothing is stored then, so lookups of this
  // kind must allow for a missing handler.
  if (std::unique_ptr<ISyncSettingHandler> sync = MakeSyncSettingHandler()) m_handlers[kSyncSettingHandler] = std::move(sync);
  m_handlers[kFileNotificationHandler] = std::make_unique<CFileNotificationHandler>();
  m_handlers[kConnectSettingHandler] = std::make_unique<ConnectSettingHandler>();
  m_handlers[kInfoSettingHandler] = std::make_unique<CInfoSettingHandler>();
  m_handlers[kErrorAndConflictHandler] = std::make_unique<ErrorAndConflictHandler>();
  m_handlers[kOnboardHandler] = std::make_unique<COnboardHandler>();
  m_handlers[kCAPSettingHandler] = std::make_unique<CCAPSettingHandler>();
  m_handlers[kFaqLinksHandler] = std::make_unique<FaqLinksHandler>();
}
