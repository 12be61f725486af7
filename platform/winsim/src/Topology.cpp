// Device topologies: parts (connectors and subunits), the lists that join
// them, the connections between devices and the selector controls.
#include <cwchar>
#include <deque>
#include <map>

#include "DeviceModel.h"

namespace winsim::detail {

namespace {

using PartAt = std::pair<Device*, std::size_t>;

// Holds pairs of device pointer and part index, fixed when the list is made, so later queries on
// the source part do not alter it. The devices are not owned and must outlive the list.
class PartsList final : public MachineComObject<IPartsList> {
 public:
  PartsList(std::shared_ptr<Machine> machine, std::vector<PartAt> parts)
      : MachineComObject(std::move(machine)), parts_(std::move(parts)) {}


  HRESULT STDMETHODCALLTYPE GetCount(UINT* pCount) override {
    return HandOutCount("IPartsList::GetCount", pCount, parts_.size());
  }
  // A result from StartHandingOut is the final answer, so it is settled before the index is looked
  // at. The index counts from zero: a list of three takes 0 to 2.
  HRESULT STDMETHODCALLTYPE GetPart(UINT nIndex, IPart** ppPart) override {
    if (const auto done = StartHandingOut("IPartsList::GetPart", ppPart)) return *done;
    if (nIndex >= parts_.size()) return E_INVALIDARG;
    // Each call makes a new part object, so two pointers for the same index may differ. Compare
    // parts by their ids, not by pointer.
    return CreatePartObject(sharedMachine(), parts_[nIndex].first, parts_[nIndex].second, UuidOf<IPart>::value,
                            reinterpret_cast<void**>(ppPart));
  }

 private:
  // In the order the maker gave: link order for neighbours, from source to destination for a
  // signal path.
  std::vector<PartAt> parts_;
};

HRESULT HandOutList(const std::shared_ptr<Machine>& machine, std::vector<PartAt> parts, IPartsList** out) {
  return HandOut(new PartsList(machine, std::move(parts)), UuidOf<IPartsList>::value, reinterpret_cast<void**>(out));
}

// One class for both selector kinds: an input selector chooses among the
// parts that feed it, an output selector among the parts it feeds.
template <class Interface>
class SelectorObject final : public MachineComObject<Interface> {
  // Picks both the call name reported to EnterMethod and the side of the links that counts as a
  // choice.
  static constexpr bool kInput = std::is_same_v<Interface, IAudioInputSelector>;

 public:
  SelectorObject(std::shared_ptr<Machine> machine, Device* device, std::size_t part)
      : MachineComObject<Interface>(std::move(machine)), device_(device), part_(part) {}


  // The answer is a part's local id, not its index. With choices {4, 7} and no stored selection,
  // it is the local id of the part at index 4.
  HRESULT STDMETHODCALLTYPE GetSelection(UINT* pnIdSelected) override {
    if (const CallOutcome call = EnterMethod(kInput ? "IAudioInputSelector::GetSelection"
                                                    : "IAudioOutputSelector::GetSelection");
        call.fail) {
      return *call.fail;
    }
    if (pnIdSelected == nullptr) return E_POINTER;
    // Held until the return, since SetSelection may replace the stored choice from another thread.
    // The base class depends on the template parameter, so machine() has to be reached through
    // this->.
    std::lock_guard<std::mutex> lock(Devices(this->machine()).mutex);
    const PartNode& node = device_->parts[part_];
    if (node.selection) {
      *pnIdSelected = *node.selection;
      return S_OK;
    }
    // Until somebody chooses, a selector passes its first branch.
    const std::vector<std::size_t>& choices = Choices();
    // A selector with no links on its choosing side has no first branch; front() on the empty list
    // would be undefined.
    if (choices.empty()) return E_NOTFOUND;
    *pnIdSelected = device_->parts[choices.front()].LocalId();
    return S_OK;
  }
  // Takes a local id, as GetSelection gives. An id that belongs to no linked part is refused and
  // the earlier choice stays. The event context is ignored.
  HRESULT STDMETHODCALLTYPE SetSelection(UINT nIdSelect, LPCGUID) override {
    if (const CallOutcome call = EnterMethod(kInput ? "IAudioInputSelector::SetSelection"
                                                    : "IAudioOutputSelector::SetSelection");
        call.fail) {
      return *call.fail;
    }
    {
      // The lock ends with this block, before the change is noted below, so NoteUnsavedChange is
      // not called with the device mutex held.
      std::lock_guard<std::mutex> lock(Devices(this->machine()).mutex);
      bool linked = false;
      for (const std::size_t choice : Choices()) linked = linked || device_->parts[choice].LocalId() == nIdSelect;
      if (!linked) return E_INVALIDARG;
      // Kept in memory only, until a change a program asks for saves the
      // machine: discovery switches selectors, and listing the modules must
      // not rewrite a machine file.
      device_->parts[part_].selection = nIdSelect;
    }
    // An endpoint's selection is stored like any other but is not noted as a change. For other
    // devices the note is made even when the same branch is chosen again.
    if (!device_->isEndpoint) {
      this->machine().NoteUnsavedChange(Change::Selection(device_->name, device_->parts[part_].desc.ref.id));
    }
    return S_OK;
  }

 private:
  // Refers straight into the part's links, which are indices into the same device's parts. Both
  // callers hold the device mutex while they use it.
  const std::vector<std::size_t>& Choices() const {
    return kInput ? device_->parts[part_].incoming : device_->parts[part_].outgoing;
  }

  Device* device_;
  // The choice itself lives in the part node, not here, so separately activated selectors for one
  // part see each other's selection.
  std::size_t part_;
};

// A thin view of one part: it keeps no copy of the node and reads it again on each call. The class
// implements IConnector for subunits as well, so Answer has to withhold that interface from them.
class PartObject final : public MachineComObject<IPart, IConnector> {
 public:
  PartObject(std::shared_ptr<Machine> machine, Device* device, std::size_t part)
      : MachineComObject(std::move(machine)), device_(device), part_(part) {}

  // These two let GetSignalPath turn an interface pointer back into a place in the device's graph.
  Device* device() const { return device_; }
  std::size_t part() const { return part_; }

  // Does the lookup without entering a method, so a failure set for IPart::QueryInterface acts on
  // QueryInterface and not on a direct call to this.
  HRESULT Answer(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (!Node().IsConnector() && IsEqualGUID(riid, UuidOf<IConnector>::value)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Lookup(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (const CallOutcome call = EnterMethod("IPart::QueryInterface"); call.fail) {
      // A failing query must still clear the caller's pointer, or it could go on to use a stale
      // one.
      if (ppv != nullptr) *ppv = nullptr;
      return *call.fail;
    }
    return Answer(riid, ppv);
  }

  // ---- IPart
  HRESULT STDMETHODCALLTYPE GetName(LPWSTR* ppwstrName) override {
    if (ppwstrName == nullptr) return E_POINTER;
    return HandOutText(Node().desc.name, ppwstrName);
  }
  HRESULT STDMETHODCALLTYPE GetLocalId(UINT* pnId) override {
    if (const CallOutcome call = EnterMethod("IPart::GetLocalId"); call.fail) return *call.fail;
    if (pnId == nullptr) return E_POINTER;
    *pnId = Node().LocalId();
    return S_OK;
  }
  // The device id, a slash and the local id as eight hex digits: local id 0x20001 ends in
  // "/00020001". The padding keeps the last part at a fixed width.
  HRESULT STDMETHODCALLTYPE GetGlobalId(LPWSTR* ppwstrGlobalId) override {
    if (ppwstrGlobalId == nullptr) return E_POINTER;
    // Eight digits and the terminator need nine units, so sixteen leave room.
    wchar_t local[16];
    swprintf(local, 16, L"%08x", Node().LocalId());
    return HandOutText(device_->id + L"/" + local, ppwstrGlobalId);
  }
  HRESULT STDMETHODCALLTYPE GetPartType(PartType* pPartType) override {
    if (const CallOutcome call = EnterMethod("IPart::GetPartType"); call.fail) return *call.fail;
    if (pPartType == nullptr) return E_POINTER;
    *pPartType = Node().IsConnector() ? Connector : Subunit;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSubType(GUID* pSubType) override {
    if (pSubType == nullptr) return E_POINTER;
    *pSubType = GUID{};
    return S_OK;
  }
  // Agrees with GetControlInterface: the count is zero, so there is no valid index to ask for.
  // Selector controls are reached through Activate instead.
  HRESULT STDMETHODCALLTYPE GetControlInterfaceCount(UINT* pCount) override {
    if (pCount == nullptr) return E_POINTER;
    *pCount = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetControlInterface(UINT, IControlInterface** ppInterfaceDesc) override {
    if (ppInterfaceDesc == nullptr) return E_POINTER;
    *ppInterfaceDesc = nullptr;
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE EnumPartsIncoming(IPartsList** ppParts) override {
    return Neighbours("IPart::EnumPartsIncoming", Node().incoming, ppParts);
  }
  HRESULT STDMETHODCALLTYPE EnumPartsOutgoing(IPartsList** ppParts) override {
    return Neighbours("IPart::EnumPartsOutgoing", Node().outgoing, ppParts);
  }
#if defined(__MINGW32__)
  // mingw-w64's headers name this table entry GetTopologyObjects.
  HRESULT STDMETHODCALLTYPE GetTopologyObjects(IDeviceTopology** ppTopology) override { return Topology(ppTopology); }
#else
  HRESULT STDMETHODCALLTYPE GetTopologyObject(IDeviceTopology** ppTopology) override { return Topology(ppTopology); }
#endif
  // The part's selector kind and the requested interface must both match. An input selector asked
  // for IAudioOutputSelector gives E_NOINTERFACE, as does a part that is no selector. The class
  // context is ignored.
  HRESULT STDMETHODCALLTYPE Activate(DWORD, REFIID refiid, void** ppvObject) override {
    if (const auto done = StartHandingOut("IPart::Activate", ppvObject)) return *done;
    const Selector selector = Node().desc.selector;
    if (selector == Selector::Input && IsEqualGUID(refiid, UuidOf<IAudioInputSelector>::value)) {
      return HandOut(new SelectorObject<IAudioInputSelector>(sharedMachine(), device_, part_), refiid, ppvObject);
    }
    if (selector == Selector::Output && IsEqualGUID(refiid, UuidOf<IAudioOutputSelector>::value)) {
      return HandOut(new SelectorObject<IAudioOutputSelector>(sharedMachine(), device_, part_), refiid, ppvObject);
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE RegisterControlChangeCallback(REFGUID, IControlChangeNotify*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeCallback(IControlChangeNotify*) override { return E_NOTIMPL; }

  // ---- IConnector
  HRESULT STDMETHODCALLTYPE GetType(ConnectorType* pType) override {
    if (const CallOutcome call = EnterMethod("IConnector::GetType"); call.fail) return *call.fail;
    if (pType == nullptr) return E_POINTER;
    *pType = Node().desc.type;
    return S_OK;
  }
  // Judged by outgoing links alone, so a connector with no links inside its device also answers
  // Out.
  HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* pFlow) override {
    if (pFlow == nullptr) return E_POINTER;
    // Data enters a device through a connector that feeds its other parts.
    *pFlow = Node().outgoing.empty() ? Out : In;
    return S_OK;
  }
  // Connections come from the device model and cannot be altered through this interface.
  HRESULT STDMETHODCALLTYPE ConnectTo(IConnector*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsConnected(BOOL* pbConnected) override {
    if (const CallOutcome call = EnterMethod("IConnector::IsConnected"); call.fail) return *call.fail;
    if (pbConnected == nullptr) return E_POINTER;
    *pbConnected = Node().peer != nullptr ? TRUE : FALSE;
    return S_OK;
  }
  // The way from one device to the next: the connector handed out belongs to the peer device, so
  // asking it for its topology gives the peer's, not this one's.
  HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** ppConTo) override {
    if (const auto done = StartHandingOut("IConnector::GetConnectedTo", ppConTo)) return *done;
    // peerPart is an index into the peer's parts and is used only once peer is known to be set.
    if (Node().peer == nullptr) return E_NOTFOUND;
    return CreatePartObject(sharedMachine(), Node().peer, Node().peerPart, UuidOf<IConnector>::value,
                            reinterpret_cast<void**>(ppConTo));
  }
  HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* ppwstrConnectorId) override {
    if (const auto done = StartHandingOut("IConnector::GetConnectorIdConnectedTo", ppwstrConnectorId)) return *done;
    if (Node().peer == nullptr) return E_NOTFOUND;
    return HandOutText(Node().peer->parts[Node().peerPart].desc.name, ppwstrConnectorId);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* ppwstrDeviceId) override {
    if (const auto done = StartHandingOut("IConnector::GetDeviceIdConnectedTo", ppwstrDeviceId)) return *done;
    if (Node().peer == nullptr) return E_NOTFOUND;
    return HandOutText(Node().peer->id, ppwstrDeviceId);
  }

 private:
  // Both header spellings end here and report the same call name, so a fault set by that name
  // works with either toolchain. The topology covers the whole device, not just this part.
  HRESULT Topology(IDeviceTopology** ppTopology) {
    if (const auto done = StartHandingOut("IPart::GetTopologyObject", ppTopology)) return *done;
    return CreateTopologyObject(sharedMachine(), device_, UuidOf<IDeviceTopology>::value,
                                reinterpret_cast<void**>(ppTopology));
  }

  const PartNode& Node() const { return device_->parts[part_]; }

  // The call is entered before the pointer check, so it counts even when the pointer is null. The
  // output is cleared before any failure is returned.
  HRESULT Neighbours(const char* call, const std::vector<std::size_t>& indices, IPartsList** ppParts) {
    const CallOutcome outcome = EnterMethod(call);
    if (ppParts == nullptr) return E_POINTER;
    *ppParts = nullptr;
    if (outcome.fail) return *outcome.fail;
    if (outcome.nullResult) return S_OK;
    std::vector<PartAt> parts;
    // An empty-list fault gives a real list with a count of zero, even for a part that has links.
    // It also skips the E_NOTFOUND answer below.
    if (!outcome.emptyList) {
      // No empty list to give: EnumPartsIncoming and EnumPartsOutgoing are
      // documented to answer E_NOTFOUND for a part with no links that way.
      if (indices.empty()) return E_NOTFOUND;
      for (const std::size_t index : indices) parts.emplace_back(device_, index);
    }
    return HandOutList(sharedMachine(), std::move(parts), ppParts);
  }

  Device* device_;
  std::size_t part_;
};

// Works on one device's graph. Connector numbers and part indices are different things here, and
// GetConnector translates between them.
class TopologyObject final : public MachineComObject<IDeviceTopology> {
 public:
  TopologyObject(std::shared_ptr<Machine> machine, Device* device)
      : MachineComObject(std::move(machine)), device_(device) {}


  HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* pCount) override {
    return HandOutCount("IDeviceTopology::GetConnectorCount", pCount, device_->Connectors().size());
  }
  HRESULT STDMETHODCALLTYPE GetConnector(UINT nIndex, IConnector** ppConnector) override {
    if (const auto done = StartHandingOut("IDeviceTopology::GetConnector", ppConnector)) return *done;
    // Comes before the range check, so a result recorded for this device answers for any index.
    if (const auto recorded = RecordedResult(*device_, "IDeviceTopology::GetConnector")) return *recorded;
    // Maps a connector number to a part index. With parts connector, subunit, connector this is
    // {0, 2}, so connector 1 is the part at index 2.
    const std::vector<std::size_t> connectors = device_->Connectors();
    if (nIndex >= connectors.size()) return E_INVALIDARG;
    return CreatePartObject(sharedMachine(), device_, connectors[nIndex], UuidOf<IConnector>::value,
                            reinterpret_cast<void**>(ppConnector));
  }
  // Whatever is not a connector counts as a subunit: five parts with two connectors give three.
  HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* pCount) override {
    if (pCount == nullptr) return E_POINTER;
    *pCount = static_cast<UINT>(device_->parts.size() - device_->Connectors().size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSubunit(UINT, ISubunit** ppSubunit) override {
    if (ppSubunit == nullptr) return E_POINTER;
    *ppSubunit = nullptr;
    return E_NOTIMPL;  // nothing here uses the subunit interface
  }
  // Searches in part order by local id, and the output stays null when no part matches.
  HRESULT STDMETHODCALLTYPE GetPartById(UINT nId, IPart** ppPart) override {
    if (ppPart == nullptr) return E_POINTER;
    *ppPart = nullptr;
    for (std::size_t i = 0; i < device_->parts.size(); ++i) {
      if (device_->parts[i].LocalId() == nId) {
        return CreatePartObject(sharedMachine(), device_, i, UuidOf<IPart>::value, reinterpret_cast<void**>(ppPart));
      }
    }
    return E_NOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* ppwstrDeviceId) override {
    if (const auto done = StartHandingOut("IDeviceTopology::GetDeviceId", ppwstrDeviceId)) return *done;
    return HandOutText(device_->id, ppwstrDeviceId);
  }
  // Follows outgoing links only, so swapping the two parts of a path that exists gives E_NOTFOUND.
  // The mixed-format flag is ignored.
  HRESULT STDMETHODCALLTYPE GetSignalPath(IPart* pIPartFrom, IPart* pIPartTo, BOOL, IPartsList** ppParts) override {
    const CallOutcome call = EnterMethod("IDeviceTopology::GetSignalPath");
    if (ppParts == nullptr) return E_POINTER;
    *ppParts = nullptr;
    if (call.fail) return *call.fail;
    if (pIPartFrom == nullptr || pIPartTo == nullptr) return E_POINTER;
    // Only this class can tell which part it stands for, so another implementation of IPart is
    // refused.
    const auto* from = dynamic_cast<PartObject*>(pIPartFrom);
    const auto* to = dynamic_cast<PartObject*>(pIPartTo);
    if (from == nullptr || to == nullptr) return E_INVALIDARG;
    // Indices mean something within one device only; a part of another device could otherwise pass
    // for the part with the same index here.
    if (from->device() != device_ || to->device() != device_) return E_INVALIDARG;
    // Breadth first along the data flow; the graph has no cycles and no mixed paths.
    std::map<std::size_t, std::size_t> cameFrom{{from->part(), from->part()}};
    std::deque<std::size_t> queue{from->part()};
    // cameFrom is both the set of reached parts and the way back, with the start mapped to itself.
    // When both ends are the same part the loop does not run and the path is that one part.
    while (!queue.empty() && cameFrom.count(to->part()) == 0) {
      const std::size_t at = queue.front();
      queue.pop_front();
      for (const std::size_t next : device_->parts[at].outgoing) {
        // emplace refuses a part already reached, so each part is queued at most once and keeps
        // its first predecessor, which gives a path with the fewest links.
        if (cameFrom.emplace(next, at).second) queue.push_back(next);
      }
    }
    if (cameFrom.count(to->part()) == 0) return E_NOTFOUND;
    // Tested after the search, so parts with no path between them still answer E_NOTFOUND under a
    // null-result fault.
    if (call.nullResult) return S_OK;
    std::deque<PartAt> path;
    // Walks back from the destination, adding at the front. With 5 reached from 2 and 2 from 0, it
    // visits 5, 2, 0 and leaves 0, 2, 5. The end test follows the insertion so that the start is
    // included.
    for (std::size_t at = to->part();; at = cameFrom[at]) {
      path.emplace_front(device_, at);
      if (at == from->part()) break;
    }
    return HandOutList(sharedMachine(), {path.begin(), path.end()}, ppParts);
  }

 private:
  Device* device_;
};

}  // namespace

HRESULT CreateTopologyObject(const std::shared_ptr<Machine>& machine, Device* device, REFIID riid, void** ppv) {
  return HandOut(new TopologyObject(machine, device), riid, ppv);
}

// The index is not checked here or in PartObject, so callers must pass one that lies within the
// device's parts. The callers above take theirs from links, connector lists or a bounded search.
HRESULT CreatePartObject(const std::shared_ptr<Machine>& machine, Device* device, std::size_t part, REFIID riid,
                         void** ppv) {
  return HandOut(new PartObject(machine, device, part), riid, ppv);
}

}  // namespace winsim::detail
