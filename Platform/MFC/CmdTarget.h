// CCmdTarget and message maps: each class lists the messages, commands and
// notifications it handles; a message is looked up along the class chain,
// the most derived class first.
#pragma once

#include "Platform/MFC/Object.h"
#include "Platform/Window/Messages.h"

class CCmdTarget;

// An entry's handler: unpacks the parameters, calls the member and stores
// its answer. False when the entry declines (nothing was called).
using AFX_PMSG = bool (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result);

// What an entry matches.
enum AfxEntryKind : UINT {
  AfxEnd = 0,
  AfxMessage,         // a window message
  AfxCommand,         // WM_COMMAND with a notification code and an id range
  AfxNotify,          // WM_NOTIFY with a code and an id range
  AfxCommandReflect,  // a child's WM_COMMAND notification, reflected to the child
  AfxNotifyReflect,   // a child's WM_NOTIFY, reflected to the child
  AfxMessageReflect,  // WM_CTLCOLOR*, WM_DRAWITEM, ... reflected to the child
};

struct AFX_MSGMAP_ENTRY {
  UINT nKind;
  UINT nMessage;  // message, or notification code
  UINT nID;
  UINT nLastID;
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// The reflected message of every WM_CTLCOLOR* kind.
#define KD_WM_CTLCOLOR 0x0019u

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  CCmdTarget() = default;

  // Runs the first entry of the chain that matches; TRUE when one did.
  BOOL DispatchEntry(UINT kind, UINT message, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A command (WM_COMMAND's id and code) to this target's map.
  virtual BOOL OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam, LRESULT* result);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const AFX_MSGMAP* GetThisMessageMap();   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                              \
    using ThisClass = theClass;                                                  \
    using TheBaseClass = baseClass;                                              \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                        \
  {AfxEnd, 0, 0, 0, nullptr}                                                                     \
  }                                                                                              \
  ;                                                                                              \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                            \
  }
