// A command module's task and queue, for atptask and simple-AT alike.
#pragma once

#include "atp/parser/atptask.h"
#include "kvax/os/queue.h"
#include "kvax/os/string.h"
#include "kvax/os/task.h"

namespace atp {

class Module {
 public:
  static constexpr uint16_t kPriority = 231;
  static constexpr uint32_t kStackSize = 0x8000;

  // Called on the module's task before each handler.
  using Observer = void (*)(void* context, KVAX_ATP_EVENT_E event, Command command);

  explicit Module(Observer observer = nullptr, void* context = nullptr)
      : observer_(observer), context_(context) {}
  // Deregisters the commands, and fails those that still wait for the task.
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  [[nodiscard]] bool start(const kvax::TaskOptions& options, uint32_t queue_length);
  KVAX_RESULT_E add(KVAX_ATP_HANDLE handle, const AtCommand& command);

 private:
  struct ATPTASK_CMD_REC {
    Module* module;
    KVAX_ATP_HANDLE owner;
    Handler handler;
    Handler delegation;
    kvax::String name;
  };

  struct ATPTASK_MSG {
    const ATPTASK_CMD_REC* record;
    uint16_t instance;
    KVAX_ATP_EVENT_E event;
  };

  static void atptask_group_callback(void* handle, uint32_t event, uint32_t size, void* record,
                                     void* user);
  [[noreturn]] void atptask_entry();
  void run(const ATPTASK_MSG& message) const;

  Observer observer_;
  void* context_;
  kvax::Vector<kvax::UniquePtr<ATPTASK_CMD_REC>> commands_;
  kvax::Queue<ATPTASK_MSG> queue_;
  kvax::Task ATPTaskItem;
};

}  // namespace atp
