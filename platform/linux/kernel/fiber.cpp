#include "platform/linux/kernel/fiber.h"

#include <sys/mman.h>

#include <algorithm>

#include "platform/diag.h"
#include "platform/linux/kernel/sanitizer.h"

namespace platform {
namespace {

// Only the pages that get used cost memory.
constexpr size_t kStackSize = 1024 * 1024;
constexpr size_t kGuardSize = 64 * 1024;

// switch_stacks() pushes what a callee must preserve, swaps the stack pointer and pops the same
// from the other stack. swapcontext() would add a system call, and blinds AddressSanitizer.
// A new stack starts with kFrameWords such words, of which kReturnWord is where to go.
#if defined(__x86_64__)
constexpr size_t kFrameWords = 8;
constexpr size_t kReturnWord = 6;

[[gnu::naked]] void switch_stacks(void** /*save*/, void* /*load*/) {
  asm(R"(
    push %rbp; push %rbx; push %r12; push %r13; push %r14; push %r15
    mov %rsp, (%rdi)
    mov %rsi, %rsp
    pop %r15; pop %r14; pop %r13; pop %r12; pop %rbx; pop %rbp
    ret)");
}
#elif defined(__arm__)
constexpr size_t kFrameWords = 26;
constexpr size_t kReturnWord = 25;

[[gnu::naked]] void switch_stacks(void** /*save*/, void* /*load*/) {
  asm(R"(
    push {r4-r12, lr}; vpush {d8-d15}
    mov r2, sp; str r2, [r0]
    mov sp, r1
    vpop {d8-d15}; pop {r4-r12, pc})");
}
#else
#error "The kernel switches stacks on x86-64 and on 32-bit ARM only."
#endif

Fiber* entered;

}  // namespace

Fiber::Fiber() {
  void* mapping = mmap(nullptr, kGuardSize + kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) fatal_error("the host has no room for another stack");
  mprotect(mapping, kGuardSize, PROT_NONE);
  stack_ = static_cast<uint8_t*>(mapping) + kGuardSize;
}

Fiber::~Fiber() {
  sanitizer::unpoison(stack_, kStackSize);
  munmap(stack_ - kGuardSize, kGuardSize + kStackSize);
}

void Fiber::restart(void (*entry)()) {
  sanitizer::unpoison(stack_, kStackSize);
  uintptr_t* frame = reinterpret_cast<uintptr_t*>(stack_ + kStackSize) - kFrameWords;
  std::fill_n(frame, kFrameWords, 0);
  frame[kReturnWord] = reinterpret_cast<uintptr_t>(&begin);
  stack_pointer_ = frame;
  entry_ = entry;
}

void Fiber::begin() {
  sanitizer::arrived(nullptr, &entered->host_stack_, &entered->host_stack_size_);
  entered->entry_();
}

void Fiber::enter() {
  entered = this;
  void* saved = nullptr;
  sanitizer::leaving_for(&saved, stack_, kStackSize);
  switch_stacks(&host_stack_pointer_, stack_pointer_);
  sanitizer::arrived(saved);
}

void Fiber::leave() {
  void* saved = nullptr;
  sanitizer::leaving_for(&saved, host_stack_, host_stack_size_);
  switch_stacks(&stack_pointer_, host_stack_pointer_);
  sanitizer::arrived(saved, &host_stack_, &host_stack_size_);
}

}  // namespace platform
