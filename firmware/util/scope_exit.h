// Clean-up that runs on every way out of a scope, for what has no owning type.
#pragma once

#include <utility>

namespace util {

//   util::ScopeExit undo([&] { remove_file(path); });
//   if (!write_all(path)) return false;
//   undo.dismiss();
template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (armed_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace util
