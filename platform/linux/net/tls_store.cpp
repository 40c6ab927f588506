// The store: DIR/certificates/NAME.TYPE, in a folder that only its owner can enter and that the
// firmware's file system does not reach. A power cut never tears an item.

#include <mbedtls/pem.h>
#include <mbedtls/ssl.h>

#include <fstream>
#include <sstream>

#include "platform/linux/board.h"
#include "platform/linux/control.h"
#include "platform/linux/net/tls_credentials.h"

namespace platform::tls {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxKeyText = 8192;

fs::path store() { return host::folder() / "certificates"; }

// A name may hold anything, so what a path would give a meaning to is escaped.
std::optional<fs::path> file_of(ItemType type, std::string_view name) {
  if (name.empty() || name.size() > kMaxItemName) return std::nullopt;
  std::string file;
  for (const char letter : name) {
    const bool plain = std::isalnum(static_cast<uint8_t>(letter)) || letter == '-' || letter == '_';
    file += plain ? std::string(1, letter) : '%' + host::to_hex({&letter, 1});
  }
  return store() / (file + '.' + std::to_string(static_cast<int>(type)));
}

bool write_item(ItemType type, std::string_view name, std::string_view content) {
  const auto file = file_of(type, name);
  if (!file || content.empty()) return false;
  std::error_code error;
  fs::create_directories(store(), error);
  fs::permissions(store(), fs::perms::owner_all, error);
  const fs::path draft = store() / "draft";
  if (error || !(std::ofstream(draft, std::ios::binary) << content << std::flush)) return false;
  fs::rename(draft, *file, error);
  return !error;
}

std::string_view text_of(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The library takes PEM only with its terminator, and DER only without.
std::string for_parser(std::string_view bytes) {
  std::string input(bytes);
  if (input.find("-----BEGIN ") != std::string::npos) input += '\0';
  return input;
}

std::string to_pem(const Chain& chain) {
  std::string pem;
  for (const mbedtls_x509_crt* each = &chain; each && each->raw.len != 0; each = each->next) {
    // Base64 and its line breaks take less than twice the bytes; the armour lines take the rest.
    constexpr size_t kArmourRoom = 128;
    std::vector<uint8_t> text(2 * each->raw.len + kArmourRoom);
    size_t size = 0;
    if (mbedtls_pem_write_buffer("-----BEGIN CERTIFICATE-----\n", "-----END CERTIFICATE-----\n",
                                 each->raw.p, each->raw.len, text.data(), text.size(),
                                 &size) != 0) {
      return "";
    }
    pem += reinterpret_cast<const char*>(text.data());
  }
  return pem;
}

}  // namespace

bool parse_certificates(std::string_view bytes, Chain& chain) {
  const std::string input = for_parser(bytes);
  return mbedtls_x509_crt_parse(&chain, bytes_of(input), input.size()) == 0;
}

bool parse_key(std::string_view bytes, std::string_view pass_phrase, Key& key) {
  const std::string input = for_parser(bytes);
  return mbedtls_pk_parse_key(&key, bytes_of(input), input.size(), bytes_of(pass_phrase),
                              pass_phrase.size()) == 0;
}

std::vector<PreSharedKey> parse_psk_table(std::string_view table) {
  std::vector<PreSharedKey> keys;
  std::istringstream lines{std::string(table.substr(0, table.find('\0')))};
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty()) continue;
    const size_t colon = line.rfind(':');
    if (colon == 0 || colon == std::string::npos) return {};
    host::Arguments digits(std::string_view(line).substr(colon + 1));
    const std::string key = digits.hex().value_or("");
    if (key.empty() || key.size() > MBEDTLS_PSK_MAX_LEN || !digits.empty()) return {};
    keys.push_back({line.substr(0, colon), key});
  }
  return keys;
}

bool store_ca_list(std::string_view name, std::span<const Bytes> certificates) {
  Chain chain;
  for (const Bytes certificate : certificates) {
    if (!parse_certificates(text_of(certificate), chain)) return false;
  }
  return write_item(ItemType::kCaList, name, to_pem(chain));
}

bool store_certificate(std::string_view name, Bytes certificate, Bytes key,
                       std::string_view pass_phrase) {
  Chain chain;
  Key private_key;
  uint8_t key_text[kMaxKeyText];
  return parse_certificates(text_of(certificate), chain) &&
         parse_key(text_of(key), pass_phrase, private_key) &&
         mbedtls_pk_check_pair(&chain.pk, &private_key) == 0 &&
         mbedtls_pk_write_key_pem(&private_key, key_text, sizeof key_text) == 0 &&
         write_item(ItemType::kCertificate, name,
                    to_pem(chain) + reinterpret_cast<const char*>(key_text));
}

bool store_psk_table(std::string_view name, Bytes table) {
  return !parse_psk_table(text_of(table)).empty() &&
         write_item(ItemType::kPskTable, name, text_of(table));
}

bool delete_item(ItemType type, std::string_view name) {
  const auto file = file_of(type, name);
  std::error_code error;
  return file && fs::remove(*file, error);
}

std::optional<std::string> read_item(ItemType type, std::string_view name) {
  std::ifstream file(file_of(type, name).value_or(""), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace platform::tls
