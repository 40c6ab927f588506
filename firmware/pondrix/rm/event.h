// Events on their way from a service to a program. The service's record dies when its callback
// returns, and the program sees the event later, so all that it will read is copied first.
//
//   void on_net_event(void* handle, uint32_t number, uint32_t size, void* record, void* context) {
//     Event event(KVAX_RM_FAMILY_NET, context, handle, number);
//     if (auto* cells = event.copy_record<CellList>(record, size)) {
//       event.own(cells->entries, cells->count);  // A pointer left alone passes unchanged.
//     }
//     event.keep_after_delivery();
//     event.post();
//   }
//
// A family whose records hold no pointers needs only post_event<FAMILY> as its callback.
#pragma once

#include <cstring>

#include "pondrix/rm/owner.h"

namespace pondrix {

class Event {
 public:
  // `context` is what Call::context() gave the service.
  template <typename Handle>
  Event(FamilyId family, void* context, Handle object, uint32_t number)
      : family_(family),
        owner_(static_cast<OwnerId>(to_word(context))),
        object_(to_word(object)),
        data_{static_cast<uint16_t>(number)} {}

  // The response record of a general indication. Gives the copy; null for none, or for one that
  // is too short to be a Record.
  template <typename Record = std::byte>
  Record* copy_record(const void* record, size_t size) {
    response_ = copy(record, size);
    response_size_ = response_ ? static_cast<uint16_t>(std::min<size_t>(size, UINT16_MAX)) : 0;
    return size >= sizeof(Record) ? static_cast<Record*>(response_) : nullptr;
  }

  // These point a field of a copy at a copy of its data. Null stays null, and no data becomes so.
  template <typename T>
  void own(T*& field, size_t count = 1) {
    using Element = std::conditional_t<std::is_void_v<T>, std::byte, T>;
    field = static_cast<T*>(copy(field, count * sizeof(Element)));
  }

  // The copies then last until the handle's next event of this number has been delivered, or the
  // handle ends.
  void keep_after_delivery() { lasting_ = true; }

  // Sends a GeneralIndication. It waits while all slots are busy. When a copy has failed, the event
  // is traced and dropped.
  void post();

  // Sends an indication of the family's own. Its size and handle are filled in.
  template <typename Indication>
  void post(const Indication& indication) {
    static_assert(offsetof(Indication, handle) == offsetof(HandleRequest, handle));
    send(copy(&indication, sizeof indication), size_of(&indication));
  }

  OwnerId owner() const { return owner_; }

 private:
  static void deliver(void* event, Owner* owner);
  void* copy(const void* data, size_t size);
  void send(void* indication, uint16_t size);
  HandleValue handle_value(Owner& owner) const;

  FamilyId family_;
  OwnerId owner_;
  Object object_;
  EventData data_;
  void* response_ = nullptr;
  uint16_t response_size_ = 0;
  void* indication_ = nullptr;
  uint16_t indication_size_ = 0;
  bool lasting_ = false;
  bool incomplete_ = false;
};

// A KVAX_IND_CALLBACK, for any type of handle.
template <FamilyId Family, typename Handle = void*>
void post_event(Handle object, uint32_t number, uint32_t size, void* record, void* context) {
  Event event(Family, context, object, number);
  event.copy_record(record, size);
  event.post();
}

// The callback of a timer or a pin.
template <FamilyId Family, typename Handle>
void post_expiry(Handle object, void* context) {
  Event(Family, context, object, 0).post(ExpiryIndication{});
}

}  // namespace pondrix
