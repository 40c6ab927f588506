// An ordered tree of paths with values. The object tree (what exists), the object store and the
// content of a request or a response are each one of these.
#pragma once

#include <optional>
#include <span>

#include "lwm2m/client/object.h"
#include "lwm2m/client/util.h"

namespace lwm2m {

struct Lwm2mTreeNode {
  Path path;
  Value value;  // Of resource instances only.
};

// The nodes lie in one sorted array, so a subtree is a run of neighbours and a lookup is a binary
// search. A pointer to a node lasts until the next change.
class Tree {
 public:
  // Goes by id and not by position, so the tree may change in the middle of a walk.
  class ChildWalk {
   public:
    struct End {};
    ChildWalk(const Tree& tree, const Path& parent)
        : tree_(tree), parent_(parent), child_(tree.next_child(parent, kNoId)) {}

    ChildWalk begin() const { return *this; }
    End end() const { return {}; }
    bool operator!=(End) const { return child_.has_value(); }
    Path operator*() const { return *child_; }
    void operator++() { child_ = tree_.next_child(parent_, child_->id()); }

   private:
    const Tree& tree_;
    Path parent_;
    std::optional<Path> child_;
  };

  bool contains(const Path& path) const { return find(path) != nullptr; }
  const Lwm2mTreeNode* find(const Path& path) const;
  // Empty when there is no such node.
  ValueView value(const Path& path) const;
  std::span<const Lwm2mTreeNode> nodes() const { return {nodes_.data(), nodes_.size()}; }

  ChildWalk children(const Path& parent) const { return {*this, parent}; }
  size_t child_count(const Path& parent) const;
  // The smallest id from `first` on that no child has.
  int32_t free_id(const Path& parent, int32_t first) const;

  // Finds or creates the node and those above it. Null when memory is short.
  Lwm2mTreeNode* add(const Path& path);
  bool set(const Path& path, ValueView value);
  // False, too, for a number that its parser could not give.
  template <typename T>
  bool set_number(const Path& path, const std::optional<T>& parsed) {
    return parsed && set(path, ValueView::of(*parsed));
  }
  // The node and all below it.
  void remove(const Path& path);
  void clear() { nodes_ = {}; }

 private:
  size_t position(const Path& path) const;
  std::optional<Path> next_child(const Path& parent, int32_t after) const;

  Vector<Lwm2mTreeNode> nodes_;
};

}  // namespace lwm2m
