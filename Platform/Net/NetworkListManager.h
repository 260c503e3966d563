// The Network List Manager (CLSID_NetworkListManager through
// CoCreateInstance) over the routing table of ConnectivityMonitor: its
// connectivity is the routes' bit set, and the machine is connected to the
// internet while an internet bit (IPv4 or IPv6) is set.
//
// Its one connection point takes INetworkListManagerEvents sinks. A sink's
// ConnectivityChanged runs on the thread that advised it, from that thread's
// message loop, as in a single-threaded apartment: the thread keeps pumping
// messages while it wants the events, and unadvises on that same thread.
#pragma once

#include "Platform/Net/ConnectivityMonitor.h"
#include "Platform/Shell/ConnectionPoint.h"
#include "Platform/Shell/Unknown.h"

using NLM_CONNECTIVITY = DWORD;
using VARIANT_BOOL = short;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

extern const CLSID CLSID_NetworkListManager;
extern const IID IID_INetworkListManager;
extern const IID IID_INetworkListManagerEvents;

class INetworkListManager : public IUnknown {
 public:
  virtual HRESULT GetConnectivity(NLM_CONNECTIVITY* connectivity) = 0;
  virtual HRESULT get_IsConnectedToInternet(VARIANT_BOOL* connected) = 0;
  // Connected to the internet or to a local network.
  virtual HRESULT get_IsConnected(VARIANT_BOOL* connected) = 0;
};

class INetworkListManagerEvents : public IUnknown {
 public:
  virtual HRESULT ConnectivityChanged(NLM_CONNECTIVITY connectivity) = 0;
};

namespace Platform {
// A new manager with one reference; CoCreateInstance's maker. It answers
// INetworkListManager and IConnectionPointContainer.
INetworkListManager* NewNetworkListManager();
}  // namespace Platform
