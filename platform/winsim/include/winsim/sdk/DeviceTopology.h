// The device topology API: a device's parts (connectors and subunits), the
// lists that join them, and the selector controls of subunits.
#pragma once

#include "winsim/sdk/Com.h"

// Declares the interfaces a program walks to follow an audio signal through a device and on into
// the next one. IDeviceTopology hands out connectors, subunits and parts; a part's incoming and
// outgoing lists lead to its neighbours, and a connector's GetConnectedTo crosses into the
// topology of another device. QueryInterface moves between the IConnector and IPart views of a
// connector. Results come back through out pointers: interfaces are given back with Release,
// strings with CoTaskMemFree.
enum ConnectorType {
  Unknown_Connector = 0,
  Physical_Internal = 1,
  Physical_External = 2,
  Software_IO = 3,
  Software_Fixed = 4,
  Network = 5,
};
enum PartType { Connector = 0, Subunit = 1 };
// The enumerators are unscoped, so In, Out, Connector and Subunit become global names wherever
// this header is included.
enum DataFlow { In = 0, Out = 1 };

typedef const GUID* LPCGUID;

// Declared ahead because the interfaces refer to each other: a parts list yields parts, and a part
// yields parts lists.
struct IDeviceTopology;
struct IPart;
struct IPartsList;
struct ISubunit;
struct IControlInterface;
struct IControlChangeNotify;

struct WINSIM_API IPartsList : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPart(UINT nIndex, IPart** ppPart) = 0;

 protected:
  // Protected and non-virtual, so deleting through an interface pointer does not compile; a
  // reference is given up with Release.
  ~IPartsList() = default;
};
// Must stand at global scope, after the type is declared, since the macro opens namespace winsim
// itself to specialise UuidOf.
WINSIM_UUID(IPartsList, 0x6daa848c, 0x5eb0, 0x45cc, 0xae, 0xa5, 0x99, 0x8a, 0x2c, 0xda, 0x1f, 0xfb)

struct WINSIM_API IPart : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetName(LPWSTR* ppwstrName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocalId(UINT* pnId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGlobalId(LPWSTR* ppwstrGlobalId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPartType(PartType* pPartType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSubType(GUID* pSubType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetControlInterfaceCount(UINT* pCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetControlInterface(UINT nIndex, IControlInterface** ppInterfaceDesc) = 0;
  // On Windows a part with no links in the asked direction gives a failure code rather than an
  // empty list, so a walk has to take that as its end.
  virtual HRESULT STDMETHODCALLTYPE EnumPartsIncoming(IPartsList** ppParts) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumPartsOutgoing(IPartsList** ppParts) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTopologyObject(IDeviceTopology** ppTopology) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(DWORD dwClsContext, REFIID refiid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterControlChangeCallback(REFGUID riid, IControlChangeNotify* pNotify) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterControlChangeCallback(IControlChangeNotify* pNotify) = 0;

 protected:
  ~IPart() = default;
};
WINSIM_UUID(IPart, 0xae2de0e4, 0x5bca, 0x4f2d, 0xaa, 0x46, 0x5d, 0x13, 0xf8, 0xfd, 0xb3, 0xa9)

struct WINSIM_API IConnector : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetType(ConnectorType* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* pFlow) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectTo(IConnector* pConnectTo) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsConnected(BOOL* pbConnected) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** ppConTo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* ppwstrConnectorId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* ppwstrDeviceId) = 0;

 protected:
  ~IConnector() = default;
};
WINSIM_UUID(IConnector, 0x9c2c4058, 0x23f5, 0x41de, 0x87, 0x7a, 0xdf, 0x3a, 0xf2, 0x36, 0xa0, 0x9e)

struct WINSIM_API IDeviceTopology : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* pCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnector(UINT nIndex, IConnector** ppConnector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* pCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSubunit(UINT nIndex, ISubunit** ppSubunit) = 0;
  // Takes the local id, not the bare pin or node number: pin 3 is 0x00010003 and node 3 is
  // 0x00020003, so the two never collide.
  virtual HRESULT STDMETHODCALLTYPE GetPartById(UINT nId, IPart** ppPart) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* ppwstrDeviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSignalPath(IPart* pIPartFrom, IPart* pIPartTo, BOOL bRejectMixedPaths,
                                                  IPartsList** ppParts) = 0;

 protected:
  ~IDeviceTopology() = default;
};
WINSIM_UUID(IDeviceTopology, 0x2a07407e, 0x6497, 0x4a18, 0x97, 0x87, 0x32, 0xf7, 0x9b, 0xd0, 0xd9, 0x8f)

struct WINSIM_API IAudioInputSelector : public IUnknown {
  // The selection is the local id of a neighbouring part, so an input fed by pin 2 reads as
  // 0x00010002, not 2.
  virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT* pnIdSelected) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSelection(UINT nIdSelect, LPCGUID pguidEventContext) = 0;

 protected:
  ~IAudioInputSelector() = default;
};
WINSIM_UUID(IAudioInputSelector, 0x4f03dc02, 0x5e6e, 0x4653, 0x8f, 0x72, 0xa0, 0x30, 0xc1, 0x23, 0xd5, 0x98)

struct WINSIM_API IAudioOutputSelector : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT* pnIdSelected) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSelection(UINT nIdSelect, LPCGUID pguidEventContext) = 0;

 protected:
  ~IAudioOutputSelector() = default;
};
WINSIM_UUID(IAudioOutputSelector, 0xbb515f69, 0x94a7, 0x429e, 0x8b, 0x9c, 0x27, 0x1b, 0x3f, 0x11, 0xa3, 0xab)
