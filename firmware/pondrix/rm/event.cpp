#include "pondrix/rm/event.h"

#include "kvax/trace/trace.h"
#include "pondrix/rm/delivery.h"
#include "pondrix/rm/support.h"

KVAX_TRACE_SOURCE("kvax_rm", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {

void* Event::copy(const void* data, size_t size) {
  if (!data || size == 0) return nullptr;
  kvax::Buffer block;
  if (block.assign({static_cast<const uint8_t*>(data), size}) &&
      data_.blocks.push_back(std::move(block))) {
    return data_.blocks.back().data();
  }
  incomplete_ = true;
  return nullptr;
}

void Event::post() {
  post(GeneralIndication{.event = static_cast<uint8_t>(data_.event),
                         .response_size = response_size_,
                         .response = response_,
                         .owner = owner_});
}

void Event::send(void* indication, uint16_t size) {
  indication_ = indication;
  indication_size_ = size;
  Event* posted = incomplete_ ? nullptr : kvax::try_make_unique<Event>(std::move(*this)).release();
  if (posted && kvax_rm_support_post({owner_, deliver, posted})) return;
  if (posted) kvax::HeapDeleter{}(posted);
  KVAX_TRACE_WARNING("event %u of family %d not delivered", data_.event, family_);
}

HandleValue Event::handle_value(Owner& owner) const {
  if (const auto value = kvax_rm_handle_get(owner, family_, By::kObject, object_)) return *value;
  const kvax::ScopedLock opened(owner.opening);
  return kvax_rm_handle_get(owner, family_, By::kObject, object_).value_or(0);
}

void Event::deliver(void* posted, Owner* owner) {
  const kvax::UniquePtr<Event> event(static_cast<Event*>(posted));
  if (!owner) return;
  static_cast<HandleRequest*>(event->indication_)->handle = event->handle_value(*owner);
  kvax_rm_ind(event->family_, event->data_.event, event->indication_, event->indication_size_,
              nullptr, 0, owner);
  if (event->lasting_) {
    keep_event_data(*owner, event->family_, event->object_, std::move(event->data_));
  }
}

}  // namespace pondrix
