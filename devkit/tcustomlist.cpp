#include "devkit/tcustomlist.h"

#include <new>

namespace devkit {

// One by one: a long chain of nodes that destroy each other would exhaust the stack.
TCustomList::~TCustomList() {
  while (count_ > 0) Remove(0);
}

int TCustomList::Add(void* entry) {
  Node* node = new (std::nothrow) Node{entry, last_};
  if (!node) return 1;
  link_after(last_).reset(node);
  last_ = node;
  ++count_;
  return 0;
}

int TCustomList::Remove(int32_t index) {
  Node* node = NodeAt(index);
  if (!node) return 1;
  Node* previous = node->Prev;
  (node->Next ? node->Next->Prev : last_) = previous;
  link_after(previous) = std::move(node->Next);
  --count_;
  return 0;
}

void* TCustomList::Get(int32_t index) const {
  const Node* node = NodeAt(index);
  return node ? node->Data : nullptr;
}

TCustomList::Node* TCustomList::NodeAt(int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  Node* node = Head.get();
  while (index-- > 0) node = node->Next.get();
  return node;
}

}  // namespace devkit
