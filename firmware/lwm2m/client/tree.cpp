#include "lwm2m/client/tree.h"

#include <algorithm>

namespace lwm2m {

size_t Tree::position(const Path& path) const {
  const auto is_before = [&](const Lwm2mTreeNode& node) { return node.path < path; };
  return std::partition_point(nodes_.begin(), nodes_.end(), is_before) - nodes_.begin();
}

const Lwm2mTreeNode* Tree::find(const Path& path) const {
  const size_t at = position(path);
  return at < nodes_.size() && nodes_[at].path == path ? &nodes_[at] : nullptr;
}

ValueView Tree::value(const Path& path) const {
  const Lwm2mTreeNode* node = find(path);
  return node ? node->value.view() : ValueView();
}

std::optional<Path> Tree::next_child(const Path& parent, int32_t after) const {
  const size_t at = position(parent.child(after + 1));
  if (at == nodes_.size() || !parent.covers(nodes_[at].path)) return std::nullopt;
  return nodes_[at].path;
}

size_t Tree::child_count(const Path& parent) const {
  size_t count = 0;
  for ([[maybe_unused]] const Path child : children(parent)) ++count;
  return count;
}

int32_t Tree::free_id(const Path& parent, int32_t first) const {
  while (contains(parent.child(first))) ++first;
  return first;
}

Lwm2mTreeNode* Tree::add(const Path& path) {
  for (const Level level :
       {Level::kObject, Level::kInstance, Level::kResource, Level::kResourceInstance}) {
    const Path step = path.up_to(level);
    const size_t at = position(step);
    const bool present = at < nodes_.size() && nodes_[at].path == step;
    if (!present && !nodes_.insert(nodes_.begin() + at, Lwm2mTreeNode{step})) return nullptr;
    if (step == path) return &nodes_[at];
  }
  return nullptr;
}

bool Tree::set(const Path& path, ValueView value) {
  Value copy;
  Lwm2mTreeNode* node = succeeded(copy.set(value)) ? add(path) : nullptr;
  if (node) node->value = std::move(copy);
  return node != nullptr;
}

void Tree::remove(const Path& path) {
  nodes_.erase_if([&](const Lwm2mTreeNode& node) { return path.covers(node.path); });
}

}  // namespace lwm2m
