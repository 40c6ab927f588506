// Just enough of a module behind a FakeHost: a DIAG server, the boot code's Sahara, and a flash
// programmer. Tests set its state, and take over single requests to make them go wrong.
#pragma once

#include <set>

#include "installer/testing/fake_host.h"
#include "installer/testing/samples.h"

namespace wzk::testing {

// A module's answer on the line.
Bytes framed(ByteSpan payload);

struct FakeFs {
  Files files;
  std::set<std::string> folders;
};

class FakeModule {
 public:
  enum class Protocol { kDiag, kSahara, kStreaming };
  // Gets the unframed request; true when it has dealt with it.
  using Interceptor = std::function<bool(ByteSpan request)>;

  explicit FakeModule(FakeHost& host);

  void answer(const Packet& payload) { host_.reply(framed(payload.bytes())); }
  // Every request of that protocol that starts with `head` gets `replacement`; empty is silence.
  void override_answer(Protocol of, const Bytes& head, const Bytes& replacement);

  Protocol protocol = Protocol::kDiag;
  Interceptor intercept = [](ByteSpan) { return false; };

  std::string version = "30.00.703";
  std::string code = "592847";
  uint32_t mode = 5;
  NvItems nv;
  FakeFs modem;
  FakeFs apps;
  Bytes ico;
  std::optional<NvItems> cefs_backup;
  std::map<int, Bytes> cust_backups;
  uint8_t fw_switch = 0;
  std::vector<int> rebuilds;
  int resets = 0;

  uint32_t image_id = 7;
  uint32_t programmer_size = 0;
  Bytes programmer;
  Bytes partition_table;
  Files flash;
  int downloads = 0;

 private:
  void receive(ByteSpan bytes);
  void restart(Protocol next);
  void serve_diag(ByteSpan request);
  void serve_nv(ByteSpan request);
  void serve_efs(ByteSpan request, FakeFs& fs);
  void serve_readdir(Packet reply, ByteSpan request);
  void serve_maker(ByteSpan request);
  void serve_sahara(ByteSpan packet);
  void serve_streaming(ByteSpan request);

  FakeHost& host_;
  bool unlocked_ = false;
  bool loading_ = false;
  std::string open_file_;
  std::vector<std::pair<std::string, bool>> open_folder_;  // Name, and whether it is a folder.
  std::string partition_;
};

}  // namespace wzk::testing
