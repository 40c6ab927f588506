// Service 0xEC: the modem's secure-data and crypto commands, served here because the secure
// storage and the channel into the secure world belong to this processor. Bulk data travel as
// files that the modem writes and reads through the file service.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "kvax/crypto.h"
#include "kvax/crypto/sender.h"
#include "kvax/fs.h"
#include "kvax/os/heap.h"
#include "kvax/secure_ms.h"
#include "kvax/secure_ms/storage.h"
#include "kvax/secure_ms_crypto.h"
#include "kvax/sim/sim.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/at_parser.h"
#include "services/at_parser_lwm2m.h"
#include "services/services.h"
#include "util/bytes.h"

KVAX_TRACE_SOURCE("qmi_at_parser_svc", KVAX_TRACE_MODULE_QMI);

namespace services {
namespace {

namespace qmi = platform::qmi;
using qmi::at_parser::Command;
using Request = Command::Request;
using Response = Command::Response;

constexpr size_t kStackSize = 8192;
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFailure = 1;
constexpr uint32_t kStorageError = 47;
constexpr uint32_t kWriteError = 94;
constexpr int kNoClient = 1;  // The only way an answer fails: its client has gone.
constexpr uint8_t kAnyArea = 255;
constexpr uint16_t kReadFlags = 5;
constexpr uint16_t kAgreedKeyFlags = 22;
constexpr uint16_t kDefaultKeyItem = 3;
constexpr size_t kCoordinate = 32;
constexpr size_t kDigest = 32;
constexpr size_t kBlock = 16;
constexpr size_t kDigestPiece = 1000;
constexpr size_t kFilePiece = 32768;
constexpr size_t kMostChecked = 1024;
constexpr const char* kWriteFile = kvax::secure_ms::kWriteTransferFile;
constexpr const char* kReadFile = kvax::secure_ms::kReadTransferFile;
constexpr int kReadFileMode = 0660;
constexpr const char* kDigestFile = kvax::secure_ms::kSimTransferFile;

// Statuses of the decrypt-and-verify command.
enum CheckStatus : uint8_t {
  kChecked = 0,
  kNoFile = 1,
  kNoKeyItem = 2,
  kNotDecrypted = 3,
  kDigestDiffers = 4,
  kNoContext = 5,
};

// Only the service's thread touches it.
struct State {
  KVAX_CRYPTO_HANDLE ecc = nullptr;
  KVAX_CRYPTO_ECC_PUBLIC_KEY public_key{};
  bool has_key_pair = false;
  KVAX_CRYPTO_HANDLE aes = nullptr;  // The key agreed by command 12.
  uint8_t last_check = 0;
};

State state;

int32_t area_of(uint8_t param1) { return param1 == kAnyArea ? KVAX_SECURE_MS_SYSTEM_FILE : param1; }

Response failure(uint32_t error) { return {kFailure, error, 0, {}}; }

Response success() { return {kSuccess, 0, 0, {}}; }

// ---- Files

// The first `size` bytes of a file, or nothing when it is shorter or cannot be read.
bool read_file(const char* path, kvax::Buffer& content, size_t size) {
  if (!content.allocate(size)) return false;
  const int32_t file = kvax_fs_open(path, KVAX_O_RDONLY);
  if (file < 0) return false;
  const int32_t count = kvax_fs_read(file, content.data(), size);
  kvax_fs_close(file);
  return count == static_cast<int32_t>(size);
}

// ---- Secure storage: commands 7 to 11

Response manage(const Request& request) {
  if (request.param1 == 0 && !kvax_secure_ms_init()) return failure(kStorageError);
  uint8_t level = 0;
  if (!kvax_secure_ms_manage(request.param1, &level)) return failure(kStorageError);
  Response response = success();
  response.data[0] = request.param1 != 0 ? 0xFF : level;
  return response;
}

Response read_item(const Request& request) {
  KVAX_SECURE_MS_HANDLE handle;
  if (!kvax_secure_ms_open(&handle, area_of(request.param1), request.param2, kReadFlags)) {
    return failure(kStorageError);
  }
  uint32_t size = 0;
  kvax::Buffer data;
  bool ok = kvax_secure_ms_read(handle, 0, nullptr, &size) &&
            data.allocate((size + kBlock - 1) / kBlock * kBlock) &&
            kvax_secure_ms_read(handle, data.size(), data.data(), &size);
  kvax_secure_ms_close(handle);
  const int32_t file =
      ok ? kvax_fs_open(kReadFile, KVAX_O_WRONLY | KVAX_O_CREAT | KVAX_O_TRUNC, kReadFileMode) : -1;
  for (size_t at = 0; ok && file >= 0 && at < size; at += kFilePiece) {
    const size_t piece = std::min<size_t>(kFilePiece, size - at);
    ok = kvax_fs_write(file, data.data() + at, piece) == static_cast<int32_t>(piece);
  }
  if (file >= 0) kvax_fs_close(file);
  kvax::crypto::wipe(data.span());
  if (!ok || file < 0) return failure(kStorageError);
  Response response = success();
  response.data[0] = size > 0xFF ? 0 : static_cast<uint8_t>(size);
  return response;
}

// The letters of the text choose the open flags.
uint16_t write_flags(const Request& request, bool encrypted) {
  struct Letter {
    char letter;
    uint16_t flag;
    bool plain_only;
  };
  constexpr Letter kLetters[] = {
      {'A', KVAX_SECURE_MS_ADMIN, false},
      {'C', KVAX_SECURE_MS_COMPARABLE, false},
      {'R', KVAX_SECURE_MS_WRITE_ONCE, false},
      {'T', KVAX_SECURE_MS_KEY, true},
  };
  const auto text = request.param_string1.items();
  const auto has = [&](char letter) {
    return std::find(text.begin(), text.end(), letter) != text.end();
  };
  uint16_t flags = has('N') ? KVAX_SECURE_MS_CREATE : KVAX_SECURE_MS_WRITE;
  for (const Letter& each : kLetters) {
    if (has(each.letter) && (!each.plain_only || !encrypted)) flags |= each.flag;
  }
  if (!encrypted && !has('E')) flags |= KVAX_SECURE_MS_PLAIN;
  if (encrypted) flags |= KVAX_SECURE_MS_KEY;
  return flags;
}

// The data arrive encrypted with the agreed key, and are decrypted only inside the secure world.
bool write_decrypted(KVAX_SECURE_MS_HANDLE handle, const kvax::Buffer& data) {
  if (!state.aes || data.size() > UINT16_MAX) return false;
  const auto size = static_cast<uint16_t>(data.size());
  KVAX_SECURE_MS_CRYPTO_BUFFER in = nullptr, out = nullptr;
  bool ok = kvax_secure_ms_crypto_alloc(size, &in) && kvax_secure_ms_crypto_alloc(size, &out) &&
            kvax_secure_ms_crypto_add_data(data.data(), size, in, 0) &&
            kvax_secure_ms_crypto_decrypt(in, 0, size, state.aes, nullptr, out, 0) &&
            kvax_secure_ms_crypto_write(out, 0, size, handle);
  if (in) kvax_secure_ms_crypto_free(in);
  if (out) kvax_secure_ms_crypto_free(out);
  return ok;
}

Response secw_write_data(const Request& request, bool encrypted) {
  kvax::Buffer data;
  if (!read_file(kWriteFile, data, request.param7)) return failure(kWriteError);
  KVAX_SECURE_MS_HANDLE handle;
  if (!kvax_secure_ms_open(&handle, area_of(request.param1), request.param2,
                           write_flags(request, encrypted))) {
    kvax::crypto::wipe(data.span());
    return failure(kWriteError);
  }
  const bool written = encrypted ? write_decrypted(handle, data)
                                 : kvax_secure_ms_write(handle, data.data(), data.size());
  const bool closed = kvax_secure_ms_close(handle);
  kvax::crypto::wipe(data.span());
  if (!written || !closed) return failure(kWriteError);
  Response response = success();
  response.data[0] = request.param7 > 0xFF ? 0 : static_cast<uint8_t>(request.param7);
  return response;
}

Response delete_item(const Request& request) {
  KVAX_SECURE_MS_HANDLE handle;
  if (!kvax_secure_ms_open(&handle, area_of(request.param1), request.param2, kReadFlags)) {
    // What does not exist counts as deleted.
    return kvax_secure_ms_errno(nullptr) == KVAX_SECURE_MS_ERRNO_NO_ITEM ? success()
                                                                         : failure(kStorageError);
  }
  const bool deleted = kvax_secure_ms_delete(handle);
  const bool closed = kvax_secure_ms_close(handle);
  return deleted && closed ? success() : failure(kStorageError);
}

// ---- Key agreement: command 12

bool make_key_pair() {
  if (state.has_key_pair) return true;
  if (state.ecc) kvax_crypto_ecc_deinit(std::exchange(state.ecc, nullptr));
  state.has_key_pair =
      kvax_crypto_ecc_init(&state.ecc, KVAX_CRYPTO_ECC_NIST_P256) == KVAX_SUCCESS &&
      kvax_crypto_ecc_keypair_generate(state.ecc) == KVAX_SUCCESS &&
      kvax_crypto_ecc_public_key_export(state.ecc, &state.public_key) == KVAX_SUCCESS &&
      state.public_key.length == kCoordinate;
  return state.has_key_pair;
}

// Unwrapped into a buffer of the secure world and written from there, so that the item holds the
// key itself, as the decryption of command 16 and the personalisation reader import it.
bool store_agreed_key(uint16_t item, const kvax::Buffer& blob) {
  KVAX_SECURE_MS_CRYPTO_BUFFER key = nullptr;
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  // An item that the firmware did not make gives way to the agreed key.
  bool ok = kvax::secure_ms::remove_foreign_item(item) &&
            kvax_secure_ms_crypto_alloc(kCoordinate, &key) &&
            kvax_secure_ms_crypto_add_key(blob.data(), blob.size(), key, 0) &&
            kvax_secure_ms_open(&handle, KVAX_SECURE_MS_SYSTEM_FILE, item, kAgreedKeyFlags);
  ok = ok && kvax_secure_ms_crypto_write(key, 0, kCoordinate, handle);
  if (handle) ok = kvax_secure_ms_close(handle) && ok;
  if (key) kvax_secure_ms_crypto_free(key);
  return ok;
}

bool agree(const Request& request) {
  const auto peer_bytes = request.param_string1.items();
  if (peer_bytes.size() < 2 * kCoordinate) return false;
  KVAX_CRYPTO_ECC_PUBLIC_KEY peer{};
  peer.length = kCoordinate;
  std::copy_n(peer_bytes.begin(), kCoordinate, peer.x);
  std::copy_n(peer_bytes.begin() + kCoordinate, kCoordinate, peer.y);
  uint16_t size = 0;
  kvax::Buffer blob;
  if (kvax_crypto_ecdh_shared_key_derive(state.ecc, nullptr, &size, &peer) != KVAX_SUCCESS ||
      !blob.allocate(size) ||
      kvax_crypto_ecdh_shared_key_derive(state.ecc, blob.data(), &size, &peer) != KVAX_SUCCESS) {
    return false;
  }
  blob.truncate(size);
  if (state.aes) kvax_crypto_aes_deinit(std::exchange(state.aes, nullptr));
  if (kvax_crypto_aes_init(&state.aes) != KVAX_SUCCESS ||
      kvax_crypto_aes_keyblob_import(state.aes, blob.data(), blob.size()) != KVAX_SUCCESS) {
    return false;
  }
  return request.param2 == 0 || store_agreed_key(request.param2, blob);
}

Response key_agreement(const Request& request) {
  if (!make_key_pair() || (request.param1 == 1 && !agree(request))) return failure(kStorageError);
  Response response = success();
  response.error = 2 * kCoordinate;
  std::copy_n(state.public_key.x, kCoordinate, response.data);
  std::copy_n(state.public_key.y, kCoordinate, response.data + kCoordinate);
  return response;
}

// ---- Digest check: command 13

Response digest_check(const Request& request) {
  if (request.param1 == 0) return success();
  const auto expected = request.param_string1.items();
  // A compare length of 0 would match anything, and one beyond the digest reads past it.
  if (request.param2 == 0 || request.param2 > kDigest || request.param2 > expected.size()) {
    return failure(kStorageError);
  }
  const int32_t file = kvax_fs_open(kDigestFile, KVAX_O_RDONLY);
  if (file < 0) return failure(kStorageError);
  KVAX_CRYPTO_HANDLE md = nullptr;
  bool ok = kvax_crypto_md_init(&md) == KVAX_SUCCESS &&
            kvax_crypto_md_setup(md, KVAX_CRYPTO_ALGO_SHA256) == KVAX_SUCCESS;
  uint8_t piece[kDigestPiece];
  for (size_t left = request.param3; ok && left > 0;) {
    const size_t size = std::min(left, kDigestPiece);
    ok = kvax_fs_read(file, piece, size) == static_cast<int32_t>(size) &&
         kvax_crypto_md_update(md, piece, size) == KVAX_SUCCESS;
    left -= size;
  }
  uint8_t digest[kDigest] = {};
  ok = ok && kvax_crypto_md_final(md, digest) == KVAX_SUCCESS;
  if (md) kvax_crypto_md_deinit(md);
  kvax_fs_close(file);
  if (!ok || !std::equal(digest, digest + request.param2, expected.begin())) {
    KVAX_TRACE_ERROR("kvax_crypto_md_final Result:[ FAIL ]");
    return failure(kStorageError);
  }
  return success();
}

// ---- Decrypt and verify: command 16

uint8_t check_file(const Request& request) {
  const uint16_t item = request.param2 == 0 ? kDefaultKeyItem : request.param2;
  KVAX_CRYPTO_HANDLE aes = nullptr, md = nullptr;
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  kvax::Buffer content, plain;
  uint8_t status = kChecked;
  if (kvax_crypto_aes_init(&aes) != KVAX_SUCCESS) return kNoContext;
  if (!kvax::secure_ms::open_own_item(&handle, item, KVAX_SECURE_MS_ADMIN)) {
    status = kNoKeyItem;
  } else {
    if (!kvax_secure_ms_crypto_import(handle, aes, 0)) status = kNoContext;
    kvax_secure_ms_close(handle);
  }
  if (status == kChecked && kvax_crypto_md_init(&md) != KVAX_SUCCESS) status = kNoContext;
  // The file's name is the text, which is at most 64 bytes and has no terminator of its own.
  char path[qmi::at_parser::kTextSize + 1] = {};
  const auto name = request.param_string1.items();
  std::copy(name.begin(), name.end(), path);
  const int32_t file = status == kChecked ? kvax_fs_open(path, KVAX_O_RDONLY) : -1;
  if (status == kChecked && file < 0) status = kNoFile;
  size_t size = 0;
  if (status == kChecked) {
    const int32_t count = content.allocate(kMostChecked) && plain.allocate(kMostChecked)
                              ? kvax_fs_read(file, content.data(), kMostChecked)
                              : -1;
    size = count > 0 ? (static_cast<size_t>(count) + kBlock - 1) / kBlock * kBlock : 0;
    KVAX_CRYPTO_IV iv{};
    if (size == 0 || kvax_crypto_aes_cbc_encdec(aes, KVAX_CRYPTO_DECRYPT, content.data(),
                                                plain.data(), size, &iv) != KVAX_SUCCESS) {
      status = kNotDecrypted;
    }
  }
  if (file >= 0) kvax_fs_close(file);
  if (status == kChecked) {
    const size_t padding = plain[size - 1];
    uint8_t digest[kDigest] = {};
    // The padding count comes from the file: the digest and the padding must both lie in it.
    const bool fits = padding + kDigest <= size;
    const size_t text = fits ? size - padding - kDigest : 0;
    const bool good =
        fits && kvax_crypto_md_setup(md, KVAX_CRYPTO_ALGO_SHA256) == KVAX_SUCCESS &&
        (text == 0 || kvax_crypto_md_update(md, plain.data(), text) == KVAX_SUCCESS) &&
        kvax_crypto_md_final(md, digest) == KVAX_SUCCESS &&
        std::equal(digest, digest + kDigest, plain.data() + text);
    if (!good) status = kDigestDiffers;
  }
  kvax::crypto::wipe(plain.span());
  if (md) kvax_crypto_md_deinit(md);
  kvax_crypto_aes_deinit(aes);
  return status;
}

Response decrypt_and_verify(const Request& request) {
  state.last_check = check_file(request);
  Response response = state.last_check == kChecked ? success() : failure(state.last_check);
  response.data[0] = state.last_check;
  return response;
}

// ---- The SIM exchange: commands 1 and 14, answered by the program acting as the card

Response sim_request(const Request& request) {
  return kvax_sim_at_ind(request.param1) == KVAX_SUCCESS ? success() : failure(kWriteError);
}

// The answer's first byte is its length; the bytes after it follow as far as the data reach.
Response sim_crypto_transfer(const Request& request) {
  KVAX_CRYPTO_IV iv{};
  const auto text = request.param_string1.items();
  const size_t iv_size = std::min({size_t{request.param2}, sizeof iv.bytes, text.size()});
  std::copy_n(text.begin(), iv_size, iv.bytes);
  const uint8_t* answer = nullptr;
  uint8_t length = 0;
  if (kvax_sim_sendCrypto(kDigestFile, request.param7, state.aes != nullptr, &iv, state.aes,
                          &answer, &length) == 0) {
    return failure(kWriteError);
  }
  Response response = success();
  if (!answer || length == 0) {
    constexpr std::string_view kNoOutput = "NULL";
    response.data[0] = kNoOutput.size();
    std::copy(kNoOutput.begin(), kNoOutput.end(), response.data + 1);
    return response;
  }
  response.data[0] = length;
  const size_t shown = std::min<size_t>(length - 1, sizeof response.data - 1);
  std::copy_n(answer + 1, shown, response.data + 1);
  return response;
}

// ---- The LWM2M agent: commands 4 and 5, through the calls of the boot task's LWM2M handle

constexpr uint32_t kLwm2mError = 47;
constexpr int32_t kLwm2mDone = 1;

// How command 5 carries its value.
enum Lwm2mValue : uint8_t {
  kLwm2mInteger16 = 0,  // param6
  kLwm2mInteger32 = 1,  // param8
  kLwm2mText = 2,       // param_string1, which must not be empty
  kLwm2mRawText = 3,    // param_string1
};

AtParserLwm2mCalls lwm2m_calls;

Response lwm2m_get_stat(const Request&) {
  if (!lwm2m_calls.get_stat || lwm2m_calls.get_stat() != kLwm2mDone) return failure(kLwm2mError);
  return success();
}

// A text ends at its first zero byte, as the modem's string does.
util::Bytes text_of(const Request& request) {
  const auto text = request.param_string1.items();
  return text.first(std::find(text.begin(), text.end(), uint8_t{0}) - text.begin());
}

Response lwm2m_set(const Request& request) {
  const Lwm2mUri uri{kLwm2mResourceInstanceLevel, request.param2, request.param3, request.param4,
                     request.param5};
  std::array<uint8_t, sizeof(uint32_t)> number{};
  util::ByteWriter writer(number);
  util::Bytes value;
  switch (request.param1) {
    case kLwm2mInteger16:
      value = util::Bytes(number).first(writer.le16(request.param6).size());
      break;
    case kLwm2mInteger32:
      value = util::Bytes(number).first(writer.le32(request.param8).size());
      break;
    case kLwm2mText:
    case kLwm2mRawText:
      value = text_of(request);
      if (value.empty() && request.param1 == kLwm2mText) return failure(kLwm2mError);
      break;
    default:
      return failure(kLwm2mError);
  }
  if (!lwm2m_calls.set ||
      lwm2m_calls.set(uri, value.data(), static_cast<uint32_t>(value.size())) != kLwm2mDone) {
    return failure(kLwm2mError);
  }
  return success();
}

struct Entry {
  uint32_t command;
  Response (*handle)(const Request&);
  const char* log_name;
};

constexpr Entry kCommands[] = {
    {1, sim_request, nullptr},
    {4, lwm2m_get_stat, nullptr},
    {5, lwm2m_set, nullptr},
    {6, [](const Request&) { return success(); }, nullptr},
    {7, manage, "AT_HASH_SECM_CMD_V01"},
    {8, read_item, nullptr},
    {9, [](const Request& request) { return secw_write_data(request, false); }, nullptr},
    {10, [](const Request& request) { return secw_write_data(request, true); }, nullptr},
    {11, delete_item, nullptr},
    {12, key_agreement, "AT_HASH_SECK_CMD_V01"},
    {13, digest_check, "AT_HASH_SECT_CMD_V01"},
    {14, sim_crypto_transfer, "AT_HASH_SECP_CMD_V01"},
    {15, [](const Request&) { return success(); }, nullptr},
    {16, decrypt_and_verify, "AT_HASH_SECCK_CMD_V01"},
};

void qmi_at_parser_handle_cmd(const qmi::Request& request) {
  const Request* body = request.as<Command>();
  if (!body) {
    KVAX_TRACE_ERROR("qmi_at_parser_svc.c: qmi_at_parser_handle_cmd: req_msg NULL");
    return request.reject();
  }
  for (const Entry& entry : kCommands) {
    if (entry.command != body->command) continue;
    if (entry.log_name) KVAX_TRACE_LOG("qmi_at_parser_handle_cmd: %s", entry.log_name);
    Response response = entry.handle(*body);
    response.command = body->command;
    if (!request.respond<Command>(response)) {
      KVAX_TRACE_ERROR("qmi_at_parser_handle_cmd: qmi_csi_send_resp returned error: %d\n",
                       kNoClient);
    }
    return;
  }
  // Unknown commands get no answer of their own.
  KVAX_TRACE_ERROR("qmi_at_parser_svc.c:qmi_at_parser_handle_cmd: unknown command %d\n",
                   static_cast<int>(body->command));
}

}  // namespace

void qmi_at_parser_set_lwm2m_calls(const AtParserLwm2mCalls& calls) { lwm2m_calls = calls; }

}  // namespace services

void qmi_at_parser_service_start() {
  static uint8_t stack[services::kStackSize];
  services::start_thread("QMI_AT_PARSER_SVC", stack, [](void*) {
    platform::qmi::Server server(platform::qmi::Service::kAtParser);
    for (;;) services::qmi_at_parser_handle_cmd(server.receive());
  });
}
