// Whatever a module may send to the installer. The first byte chooses the client, and each write
// is answered with the next piece of the rest: a length byte, then that many bytes. Pieces of even
// length are given a frame check and flag, so that they get past the framing.
#include "installer/diag/basic.h"
#include "installer/download/sahara.h"
#include "installer/testing/fake_module.h"
#include "installer/workers/folders.h"

using namespace wzk;

static void ask_everything(Channel* channel) {
  Bytes bytes;
  std::string text;
  FlashInfo flash;
  NvAnswer item;
  read_folder(channel, "/", Fs::kApps);
  DiagReadFile(channel, 1, Fs::kApps, bytes);
  DiagWriteFile(channel, 1, Fs::kApps, Bytes(600));
  DiagReadIcoPartition(channel, bytes);
  DiagModemVersion(channel, text);
  DiagDevInfo(channel, flash);
  DiagNvItem(channel, NvCommand::kRead, 1, {}, item);
  DiagCnvRestore(channel, "file");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enum Client { kDiag, kSahara, kStreaming, kClients };
  static const Bytes package = testing::make_package({{ElementType::kProgrammer, Bytes(64)},
                                                      {ElementType::kPartitionTable, Bytes(8)},
                                                      {ElementType::kPartitionImage, Bytes(9)}});
  const int client = u8_at({data, size}, 0) % kClients;
  ByteSpan rest = slice({data, size}, 1);

  testing::FakeHost host;
  host.peer = [&](ByteSpan) {
    if (rest.empty()) return host.unplug();
    const ByteSpan piece = slice(rest, 1, rest[0]);
    rest = slice(rest, 1 + piece.size());
    const bool raw = client == kSahara || piece.size() % 2 != 0;
    host.reply(raw ? piece : testing::framed(piece));
  };
  Session session(host);
  Channel* const channel = session.open_port(Probe::kNo);
  Toc toc;
  readToc(package, toc);
  if (client == kDiag) ask_everything(channel);
  if (client == kSahara) serve_programmer(channel, toc, false);
  if (client == kStreaming) DoStreamDownload(session, toc, {});
  return 0;
}
