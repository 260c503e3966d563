// The record of one server notification, as it travels from the push
// pipeline to the drive, the user-interface handlers and the sync engine, and
// the event of one notification for one target that it is made from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/MFC/CString.h"

// One notification for one target, as the message handler translates it.
struct NotiEvent {
  std::int32_t code = 8;  // the message's action code; 8 unknown
  std::u16string topic;
  std::u16string target;
  std::u16string targetPath;
  std::u16string clientKey;
  std::u16string ownerId;
  std::int32_t detailCode = 0;  // the detail's action code; 0 none
  std::u16string userName;
  std::u16string resourceName;
  std::u16string targetSrc;
  std::u16string targetDst;
  std::u16string autoLogin;
  std::u16string data;
  std::u16string userIdNo;
  std::int32_t deliveryKind = 0;  // 1 queue, 3 notice and queue
  std::u16string kickoutReason;
  std::int32_t resourceLocation = 0;
};

struct NotifyData {
  std::string action;
  std::string clientKey;  // the thread's ANSI code page
  std::u16string moveResourceKey;
  std::u16string resourceKey;
  std::u16string resourceType;
  std::int64_t auxNumber = -1;
  std::int64_t auxNumber2 = -1;
  std::u16string path;
  std::u16string sourcePath;
  std::u16string noticeName;
  std::int64_t messageTime = -1;  // -1: no time, run at once
  std::u16string auxText;
  std::u16string ownerId;
  std::u16string ownerName;
  std::u16string shareSender;
  std::u16string shareReceiver;
  std::u16string shareMessage;
  CString auxName;
  std::u16string userIdNo;
  bool flippedOver = false;
  std::u16string folderId;
  std::u16string resourceName;
  std::u16string autoLogin;
  std::int32_t deliveryKind = 0;
  std::int32_t resourceLocation = 0;
  std::u16string rootType;

  // The "My Drive" root name joined with path.
  CString GetMyDrivePath() const;
  // path when it lies directly in the "Collaborative Drive" root, else that
  // root joined with path.
  CString GetCollaborativeDrivePath() const;
  // ownerName, else the masked ownerId.
  std::u16string GetOwnerDisplayName() const;
  // The drive path of a server path, key naming its root (the folderId);
  // without a root of that key, the root rootType names. Empty for an empty
  // path or without an active account.
  CString GetClientPath(const std::u16string& key, const std::u16string& path) const;
};

// The record of an event.
NotifyData NotifyDataFromEvent(const NotiEvent& event);

// A text of fewer than 7 characters is cut or padded with NUL to 6 and its
// third to sixth characters become "*"; a longer one keeps its first 4.
std::u16string MaskText(std::u16string_view text);

// Whether a server path of an event may reach the drive: no empty inner
// element, no "." or ".." element and no NUL. An empty path passes.
bool IsPlainServerPath(std::u16string_view path);
