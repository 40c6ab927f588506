// Commands of the control socket. A driver or a modem service adds its own beside its code; unit
// tests run the same commands directly.
#pragma once

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// What follows a command's name.
class Arguments {
 public:
  explicit Arguments(std::string_view text) : rest_(text) { skip_blanks(); }

  bool empty() const { return rest_.empty(); }
  // The next word; empty at the end.
  std::string_view word();
  // All that is left, blanks included.
  std::string_view rest();

  // The next word as a decimal number, or a hexadecimal one after "0x".
  template <typename T = unsigned>
  std::optional<T> number() {
    std::string_view digits = word();
    const bool hex = digits.starts_with("0x");
    if (hex) digits.remove_prefix(2);
    const char* end = digits.data() + digits.size();
    T value{};
    const auto result = std::from_chars(digits.data(), end, value, hex ? 16 : 10);
    if (result.ec != std::errc{} || result.ptr != end) return std::nullopt;
    return value;
  }

  // The next word as bytes in hexadecimal.
  std::optional<std::string> hex();

 private:
  void skip_blanks();

  std::string_view rest_;
};

std::string to_hex(std::string_view bytes);

struct Reply {
  bool ok = true;
  std::string text;

  // As the control socket sends it.
  std::string line() const { return (ok ? "ok" : "error") + (text.empty() ? "" : ' ' + text); }
};

// A handler runs on a kernel thread and may wait. It gives nothing for arguments that it cannot
// read, and the caller is then shown the usage.
using CommandHandler = std::function<std::optional<Reply>(Arguments&)>;

// `name` may be several words; the longest name that matches a line wins. Static objects of this
// class add commands too.
struct ControlCommand {
  ControlCommand(std::string name, std::string usage, CommandHandler handler);
};

Reply control(std::string_view line);

}  // namespace platform::host
