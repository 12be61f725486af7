// Kernel-streaming property requests and the IKsControl interface of a
// device's filter.
#pragma once

#include "winsim/sdk/Com.h"

// Lays out the byte blocks sent to a driver's filter through IKsControl: a property set, an id and
// flags, followed for pin and node requests by the number of the target. PropertyLength tells how
// much of the block is valid.
struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
typedef KSIDENTIFIER KSPROPERTY;
typedef KSIDENTIFIER* PKSPROPERTY;
typedef KSIDENTIFIER KSMETHOD;
typedef KSIDENTIFIER* PKSMETHOD;
typedef KSIDENTIFIER KSEVENT;
typedef KSIDENTIFIER* PKSEVENT;

struct KSP_PIN {
  KSPROPERTY Property;
  ULONG PinId;
  ULONG Reserved;
};

struct KSP_NODE {
  KSPROPERTY Property;
  ULONG NodeId;
  ULONG Reserved;
};
// The identifier takes 16 + 4 + 4 = 24 bytes and the two ULONGs 8 more; padding or a wider ULONG
// would shift the fields a driver reads.
static_assert(sizeof(KSP_PIN) == 32 && sizeof(KSP_NODE) == 32, "KS request headers are 32 bytes");

#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
// Combined with GET or SET for a node request: a node read carries 0x10000001.
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

struct WINSIM_API IKsControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, void* PropertyData,
                                               ULONG DataLength, ULONG* BytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD Method, ULONG MethodLength, void* MethodData,
                                             ULONG DataLength, ULONG* BytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, void* EventData,
                                            ULONG DataLength, ULONG* BytesReturned) = 0;

 protected:
  ~IKsControl() = default;
};
WINSIM_UUID(IKsControl, 0x28f54685, 0x06fd, 0x11d2, 0xb2, 0x7a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96)
