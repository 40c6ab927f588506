// Provisioning through the modem's AT-parser service: a key agreed with openssl becomes the
// personalisation key, and the file that openssl encrypted with it gives the credentials.
#include <filesystem>
#include <fstream>

#include "kvax/secure_ms.h"
#include "kvax/secure_ms/credentials.h"
#include "platform/linux/storage.h"
#include "platform/qmi/at_parser.h"
#include "services/services.h"
#include "support/module_test.h"
#include "support/trezlet/references.h"

namespace {

using namespace trezlet::testing;
namespace fs = std::filesystem;
namespace qmi = platform::qmi;
using qmi::at_parser::Command;

constexpr size_t kCoordinate = 32;

class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto partition = platform::host::partition_file("0:TZ");
    fs::create_directories(partition.parent_path());
    fs::copy_file(TZ_IMAGE, partition, fs::copy_options::overwrite_existing);
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    qmi_at_parser_service_start();
    ASSERT_TRUE(qmi::wait_for_service(qmi::Service::kAtParser, 10'000));
    client_ = qmi::connect(qmi::Service::kAtParser);
    ASSERT_NE(client_, qmi::Client::kNone);
  }
  void TearDown() override { qmi::release(client_); }

  Command::Response send(Command::Request request, const Data& text = {}) {
    request.param_string1.assign(std::span(text));
    Command::Response response{};
    EXPECT_EQ(qmi::send_sync<Command>(client_, request, response), qmi::Error{});
    EXPECT_EQ(response.command, request.command);
    return response;
  }

  static void write(const fs::path& path, const Data& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // The text, its SHA-256, and padding whose last byte counts it, encrypted as the factory does.
  static Data personalisation(const std::string& ini, const Data& key) {
    Data plain = text(ini) + openssl("dgst -sha256 -binary in", {{"in", text(ini)}});
    const size_t padding = 16 - plain.size() % 16;
    plain.resize(plain.size() + padding, 0);
    plain.back() = static_cast<uint8_t>(padding);
    return openssl("enc -aes-256-cbc -nopad -in in -iv " + to_hex(Data(16)) + " -K " + to_hex(key),
                   {{"in", plain}});
  }

  qmi::Client client_ = qmi::Client::kNone;
};

TEST_F(Provisioning, AnAgreedKeyDecryptsThePersonalisationFile) {
  const Command::Response first = send({.command = 12});
  ASSERT_EQ(first.result, 0u);
  ASSERT_EQ(first.error, 2 * kCoordinate);
  const Data ours(first.data, first.data + 2 * kCoordinate);
  const Command::Response again = send({.command = 12});
  EXPECT_EQ(Data(again.data, again.data + 2 * kCoordinate), ours);

  // The secure world drops a secret's leading zero bytes, so the peer is one whose secret has none.
  const Data our_key = der_public_key(hex("06072a8648ce3d020106082a8648ce3d030107"), u8(4) + ours);
  Data peer, peer_public, secret;
  do {
    peer = openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256", {});
    peer_public = openssl("pkey -in peer -pubout -outform DER", {{"peer", peer}});
    ASSERT_GT(peer_public.size(), 2 * kCoordinate) << peer.size();
    secret = openssl("pkeyutl -derive -inkey peer -peerkey ours -peerform DER",
                     {{"peer", peer}, {"ours", our_key}});
    ASSERT_EQ(secret.size(), kCoordinate);
  } while (secret[0] == 0);
  const Data peer_point(peer_public.end() - 2 * kCoordinate, peer_public.end());
  ASSERT_EQ(send({.command = 12, .param1 = 1, .param2 = 3}, peer_point).result, 0u);

  const std::string identity(32, 'i'), dtls(32, 'd'), sms(32, 's');
  const std::string ini = "[kq_vlq_lwm2m_bs]\ndtls_identity=" + identity + "\ndtls_psk=" + dtls +
                          "\nsms_psk=" + sms + "\n";
  const fs::path file = platform::host::efs_root() / "SDA" / "kq_perso_data.ini";
  write(file, personalisation(ini, secret));
  const Data name = text(kvax::secure_ms::kPersonalisationFile);
  const Command::Response checked = send({.command = 16}, name);
  EXPECT_EQ(checked.result, 0u);
  EXPECT_EQ(checked.data[0], 0);
  kvax::secure_ms::Lwm2m_KqVlq_bs_T credentials;
  ASSERT_EQ(kvax::secure_ms::kq_perso_vlq_lwm2m_keys(&credentials), 1);
  EXPECT_EQ(credentials.dtls_identity, identity);
  EXPECT_EQ(credentials.dtls_psk, dtls);
  EXPECT_EQ(credentials.sms_psk, sms);

  // The key item cannot be read back, and a damaged file fails the check.
  EXPECT_EQ(send({.command = 8, .param1 = 255, .param2 = 3}).result, 1u);
  Data damaged = personalisation(ini, secret);
  damaged[20] ^= 1;
  write(file, damaged);
  const Command::Response refused = send({.command = 16}, name);
  EXPECT_EQ(refused.result, 1u);
  EXPECT_EQ(refused.error, 4u);
  EXPECT_EQ(refused.data[0], 4);
  EXPECT_EQ(kvax::secure_ms::kq_perso_vlq_lwm2m_keys(&credentials), 0);

  // A padding count that reaches before the start of the file is refused, not followed.
  Data plain = text(ini) + Data(16 - ini.size() % 16, 0);
  plain.back() = 0xF0;
  write(file,
        openssl("enc -aes-256-cbc -nopad -in in -iv " + to_hex(Data(16)) + " -K " + to_hex(secret),
                {{"in", part(plain, plain.size() - 64)}}));
  EXPECT_EQ(send({.command = 16}, name).error, 4u);
  // Nor does a file that cannot be decrypted go on to be checked.
  write(file, Data{});
  EXPECT_EQ(send({.command = 16}, name).error, 3u);
}

TEST_F(Provisioning, ADigestCheckComparesAsManyBytesAsItMay) {
  Data content(1500);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  write(platform::host::efs_root() / "sect_data", content);
  const Data digest = openssl("dgst -sha256 -binary in", {{"in", content}});
  EXPECT_EQ(send({.command = 13, .param1 = 1, .param2 = 32, .param3 = 1500}, digest).result, 0u);
  EXPECT_EQ(send({.command = 13, .param1 = 1, .param2 = 32, .param3 = 1499}, digest).result, 1u);
  // Nothing compared is no match, and nothing beyond the digest is compared.
  EXPECT_EQ(send({.command = 13, .param1 = 1, .param2 = 0, .param3 = 1500}, digest).result, 1u);
  EXPECT_EQ(send({.command = 13, .param1 = 1, .param2 = 33, .param3 = 1500}, digest + u8(0)).result,
            1u);
  EXPECT_EQ(send({.command = 13, .param1 = 1, .param2 = 32, .param3 = 1501}, digest).result, 1u);
}

TEST_F(Provisioning, StoresAndDeletesItemsFromTheModemsFiles) {
  const Data value = text("value written by the modem");
  write(platform::host::efs_root() / "secw_data", value);
  const Command::Response written =
      send({.command = 9, .param1 = 1, .param2 = 44, .param7 = static_cast<uint32_t>(value.size())},
           text("N"));
  ASSERT_EQ(written.result, 0u);
  EXPECT_EQ(written.data[0], value.size());
  const Command::Response read = send({.command = 8, .param1 = 1, .param2 = 44});
  ASSERT_EQ(read.result, 0u);
  std::ifstream in(platform::host::efs_root() / "secr_data", std::ios::binary);
  EXPECT_EQ(Data(std::istreambuf_iterator<char>(in), {}), value);
  EXPECT_EQ(send({.command = 11, .param1 = 1, .param2 = 44}).result, 0u);
  EXPECT_EQ(send({.command = 11, .param1 = 1, .param2 = 44}).result, 0u);
  EXPECT_EQ(send({.command = 8, .param1 = 1, .param2 = 44}).result, 1u);
}

}  // namespace
