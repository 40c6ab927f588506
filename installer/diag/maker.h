// Our own DIAG subsystem: CNV and CEFS backups, the firmware switch, customisation backups and the
// forced rebuild of the modem file system. Results are 0 or a small negative code.
#pragma once

#include <string>

#include "installer/link/channel.h"

namespace wzk {

enum class MakerCommand : uint16_t {
  kCnvBackup = 0x00,
  kCnvRestore = 0x01,
  kCefsBackup = 0x02,
  kCefsRestore = 0x03,
  kGetFwSwitch = 0x04,
  kSetFwSwitch = 0x05,
  kCefsState = 0x06,
  kEraseCustBackup = 0x07,
  kReadCustBackup = 0x08,
  kWriteCustBackup = 0x09,
  kForceEfsRebuild = 0x0C,
};

struct MakerAnswer {
  Bytes bytes;

  // True when it is one to `command`, with at least `body_size` bytes behind the head.
  bool answers(MakerCommand command, size_t body_size = 0) const;
  bool is_bad_command() const;
  uint32_t status() const;
  uint16_t response_count() const;
  ByteSpan body() const;
};

// The halves of an exchange, for the workers that judge each by itself.
int send_maker_request(Channel* channel, MakerCommand command, ByteSpan body);
int receive_maker_answer(Channel* channel, uint32_t limit_ms, MakerAnswer& answer);

// One answer to a command that takes long and answers twice. Its head is checked and logged.
int receive_maker_status(Channel* channel, MakerCommand command, uint32_t limit_ms, int log_level,
                         MakerAnswer& answer);

// All names are those of files in the modem file system.
int DiagCnvBackup(Channel* channel, const std::string& name);
// -6 when the module reports that it has not restored the file.
int DiagCnvRestore(Channel* channel, const std::string& name);

constexpr uint8_t kAllCustBackups = 5;
int DiagEraseCust(Channel* channel, uint8_t id);
int DiagReadCustBackup(Channel* channel, const std::string& name);
int DiagWriteCustBackup(Channel* channel, const std::string& name);

int DiagForceEfsRebuild(Channel* channel, uint8_t switch_index);

}  // namespace wzk
