#include "installer/testing/fake_module.h"

#include "installer/cnv/cnv.h"
#include "installer/link/hdlc.h"

namespace wzk::testing {
namespace {

constexpr uint32_t kHandle = 3;
constexpr uint32_t kFlashBase = 0x4000;

std::string path_at(ByteSpan request, size_t offset) {
  const std::string path = text_at(request, offset);
  return path.substr(std::min(path.find_first_not_of('/'), path.size()));
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool is_folder(const FakeFs& fs, const std::string& path) {
  return path.empty() || fs.folders.contains(path);
}

std::vector<std::pair<std::string, bool>> entries_of(const FakeFs& fs, const std::string& folder) {
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& [path, data] : fs.files) {
    if (parent_of(path) == folder) entries.emplace_back(file_name_of(path), false);
  }
  for (const std::string& path : fs.folders) {
    if (parent_of(path) == folder) entries.emplace_back(file_name_of(path), true);
  }
  return entries;
}

}  // namespace

Bytes framed(ByteSpan payload) { return encode_frame(payload); }

FakeModule::FakeModule(FakeHost& host) : host_(host) {
  host.peer = [this](ByteSpan bytes) { receive(bytes); };
}

void FakeModule::override_answer(Protocol of, const Bytes& head, const Bytes& replacement) {
  intercept = [this, of, head, replacement, earlier = intercept](ByteSpan request) {
    if (protocol != of || !text_of(request).starts_with(text_of(head))) return earlier(request);
    if (!replacement.empty())
      host_.reply(of == Protocol::kSahara ? replacement : framed(replacement));
    return true;
  };
}

void FakeModule::receive(ByteSpan bytes) {
  if (protocol == Protocol::kSahara) {
    if (!intercept(bytes)) serve_sahara(bytes);
    return;
  }
  const size_t start = bytes[0] == kFlag ? 1 : 0;
  Bytes request = hdlcUnescape(bytes.subspan(start, bytes.size() - start - 1));
  if (!checkFrameCrc(request)) return;
  request.resize(request.size() - kFrameCheckSize);
  if (intercept(request)) return;
  protocol == Protocol::kDiag ? serve_diag(request) : serve_streaming(request);
}

void FakeModule::restart(Protocol next) {
  host_.unplug();
  protocol = next;
  unlocked_ = false;
  mode = nv.empty() ? 1 : 5;
  ++resets;
}

void FakeModule::serve_diag(ByteSpan request) {
  Packet reply = Packet().raw(request);
  switch (request[0]) {
    case 0x00:
      return answer(reply.terminated("Dec 29 202609:00:00"));
    case 0x7C:
      return answer(reply.padded({}, 11).terminated(version));
    case 0x29:
      answer(reply);
      mode = 4;
      if (request[1] == 2) restart(Protocol::kDiag);
      return;
    case 0x3A:
      answer(reply);
      return restart(Protocol::kSahara);
    case 0x41:
      unlocked_ = text_at(request, 1) == code;
      return answer(Packet().u8(0x41).u8(unlocked_));
    case 0x26:
    case 0x27:
      return serve_nv(request);
    case 0x80:
      return serve_maker(request);
  }
  if (request[1] == 0x0F) return answer(reply.le32(0).le32(mode));
  if (request[1] == 0x34) {
    return answer(Packet().raw(request.first(4)).le32(992).le32(0).le16(0).padded(ico, 992));
  }
  serve_efs(request, request[1] == 0x13 ? modem : apps);
}

void FakeModule::serve_nv(ByteSpan request) {
  const uint16_t id = le16_at(request, 1);
  if (!unlocked_) return answer(Packet().u8(0x42).raw(request));
  if (request[0] == 0x27) nv[id].assign(request.begin() + 3, request.begin() + 131);
  const bool held = nv.contains(id);
  answer(Packet().raw(request.first(3)).padded(held ? nv[id] : Bytes{}, 128).le16(held ? 0 : 5));
}

void FakeModule::serve_efs(ByteSpan request, FakeFs& fs) {
  Packet reply = Packet().raw(request.first(4));
  const std::string path = path_at(request, request[2] == 2 ? 12 : request[2] == 9 ? 6 : 4);
  switch (request[2]) {
    case 0x02:
      open_file_ = path;
      if (le32_at(request, 4) == 613 && is_folder(fs, parent_of(path))) fs.files[path].clear();
      return answer(fs.files.contains(path) ? reply.le32(kHandle).le32(0) : reply.le32(-1).le32(2));
    case 0x04: {
      const uint32_t offset = le32_at(request, 12);
      const ByteSpan data = slice(fs.files[open_file_], offset, le32_at(request, 8));
      return answer(reply.le32(kHandle).le32(offset).le32(data.size()).le32(0).raw(data));
    }
    case 0x05: {
      Bytes& file = fs.files[open_file_];
      const ByteSpan data = slice(request, 12, 500);  // Less than is offered.
      file.resize(le32_at(request, 8));
      file.insert(file.end(), data.begin(), data.end());
      return answer(reply.raw(request.subspan(4, 8)).le32(data.size()).le32(0));
    }
    case 0x08:
      return answer(reply.le32(fs.files.erase(path) ? 0 : 2));
    case 0x09:
      if (is_folder(fs, parent_of(path))) fs.folders.insert(path);
      return answer(reply.le32(is_folder(fs, path) ? 0 : 2));
    case 0x0A:
      return answer(reply.le32(!entries_of(fs, path).empty() ? 39
                               : fs.folders.erase(path)      ? 0
                                                             : 2));
    case 0x0B:
      open_folder_ = entries_of(fs, path);
      return answer(is_folder(fs, path) ? reply.le32(kHandle).le32(0)
                                        : reply.le32(0).le32(fs.files.contains(path) ? 20 : 2));
    case 0x0C:
      return serve_readdir(reply, request);
    case 0x0F:
      return answer(reply.le32(is_folder(fs, path) ? 0 : 2));
    case 0x15:
      return answer(reply.le32(0).le32(1024).le32(64).le32(2048).padded({}, 13).terminated("NAND"));
    default:
      return answer(reply.le32(0));
  }
}

void FakeModule::serve_readdir(Packet reply, ByteSpan request) {
  const size_t index = le32_at(request, 8) - 1;
  const auto [name, folder] =
      index < open_folder_.size() ? open_folder_[index] : std::pair<std::string, bool>{};
  reply.raw(request.subspan(4, 8)).le32(0).le32(folder).le32(0644).padded({}, 16);
  answer(reply.terminated(name));
}

void FakeModule::serve_maker(ByteSpan request) {
  const auto head = [&](uint16_t count) { return Packet().raw(request.first(10)).le16(count); };
  const std::string name = text_at(request, 12);
  const uint8_t command = request[2];
  if (command == 0) modem.files[name] = make_cnv(nv);
  if (command == 1) {
    for (const CnvRecord& record : parse_cnv(modem.files.at(name)).records) {
      if (!record.is_end()) nv[record.id].assign(record.data.begin(), record.data.end());
    }
  }
  if (command == 2) cefs_backup = nv;
  if (command == 3) nv = cefs_backup.value();
  if (command <= 3) {
    // Both answers in one read, and an event between them.
    return host_.reply(Packet()
                           .raw(framed(head(0).bytes()))
                           .raw(framed(Bytes{0x60, 1, 2}))
                           .raw(framed(head(1).bytes()))
                           .bytes());
  }
  if (command == 5) fw_switch = request[12];
  if (command == 7)
    std::erase_if(cust_backups,
                  [&](const auto& slot) { return request[12] == 5 || slot.first == request[12]; });
  if (command == 8) modem.files[name] = cust_backups.at(fw_switch);
  if (command == 9) cust_backups[fw_switch] = modem.files.at(name);
  if (command == 12) rebuilds.push_back(request[12]);
  answer(head(0).u8(command == 6 && cefs_backup).u8(fw_switch).u8(1));
}

// It says HELLO only when asked, as if the first had gone out before the port was open.
void FakeModule::serve_sahara(ByteSpan packet) {
  const auto send = [&](uint32_t command, std::initializer_list<uint32_t> words) {
    Packet reply = Packet().le32(command).le32(8 + 4 * words.size());
    for (const uint32_t word : words) reply.le32(word);
    host_.reply(slice(reply.bytes(), 0, 5));
    host_.reply(slice(reply.bytes(), 5));
  };
  const uint32_t command = le32_at(packet, 0);
  if (loading_) {
    programmer.insert(programmer.end(), packet.begin(), packet.end());
    loading_ = programmer.size() < programmer_size;
    if (!loading_) send(0x04, {image_id, 0});
  } else if (command == 0x0C) {
    send(0x01, {2, 1, 1024, 0, 0, 0, 0, 0, 0, 0});
  } else if (command == 0x02 && packet.size() == 48 && le32_at(packet, 8) == 2) {
    programmer.clear();
    loading_ = true;
    send(0x0B, {});
    send(0x03, {image_id, 0, programmer_size});
  } else if (command == 0x05) {
    send(0x06, {1});
    protocol = Protocol::kStreaming;
  }
}

void FakeModule::serve_streaming(ByteSpan request) {
  switch (request[0]) {
    case 0x01:
      ++downloads;
      return answer(
          Packet().u8(2).padded({}, 34).le32(1024).le32(kFlashBase).u8(2).text("ID").le32(0));
    case 0x19:
      partition_table.assign(request.begin() + 2, request.end());
      return answer(Packet().u8(0x1A).u8(0));
    case 0x1B:
      partition_ = request[1] == 9 ? "0:EFS2" : text_at(request, 2);
      flash[partition_].clear();
      if (request[1] == 9) nv.clear();
      return answer(Packet().u8(0x1C).u8(0));
    case 0x07: {
      Bytes& image = flash[partition_];
      if (le32_at(request, 1) != kFlashBase + image.size()) return;
      image.insert(image.end(), request.begin() + 5, request.end());
      return answer(Packet().u8(0x08).raw(request.subspan(1, 4)));
    }
    default:
      answer(Packet().u8(request[0] + 1));
      if (request[0] == 0x0B) restart(Protocol::kDiag);
  }
}

}  // namespace wzk::testing
