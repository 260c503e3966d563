// Connection points: how an object hands its events to sinks that advise
// it. A container answers the point of an event interface; the point holds
// each advised sink (AddRef) until its Unadvise.
#pragma once

#include "Platform/Shell/Unknown.h"

#define CONNECT_E_NOCONNECTION (static_cast<HRESULT>(0x80040200L))
#define CONNECT_E_CANNOTCONNECT (static_cast<HRESULT>(0x80040202L))

extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // CONNECT_E_CANNOTCONNECT when the sink lacks the point's interface or
  // the events cannot be had.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that is not advised.
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
 public:
  // CONNECT_E_NOCONNECTION for an interface the object has no point of.
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};
