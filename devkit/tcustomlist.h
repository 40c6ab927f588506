// A list of untyped pointers, appended at the end and addressed by index. The entries stay the
// caller's.
#pragma once

#include <cstdint>
#include <memory>

namespace devkit {

class TCustomList {
 public:
  struct Node {
    void* Data = nullptr;
    Node* Prev = nullptr;
    std::unique_ptr<Node> Next;
  };

  TCustomList() = default;
  ~TCustomList();
  TCustomList(const TCustomList&) = delete;
  TCustomList& operator=(const TCustomList&) = delete;

  int32_t Count() const { return count_; }

  // 0, or 1 when there is no memory for the node.
  int Add(void* entry);
  // 0, or 1 when there is no such entry.
  int Remove(int32_t index);

  // Null when there is no such entry. Both walk from the head.
  void* Get(int32_t index) const;
  Node* NodeAt(int32_t index) const;

 private:
  // The pointer that owns the node behind `previous`, or the first node.
  std::unique_ptr<Node>& link_after(Node* previous) { return previous ? previous->Next : Head; }

  std::unique_ptr<Node> Head;
  Node* last_ = nullptr;
  int32_t count_ = 0;
};

}  // namespace devkit
