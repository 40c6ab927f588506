/*
 * Takes a raw request, reads the command id from its first four bytes and runs the handler that a
 * constant table holds at that index. The buffers are checked in two stages: add_nums makes sure
 * that the headers fit, and run() then applies the minimum sizes of the row before the handler
 * sees anything. The outcome travels in the response, while the return value tells only whether
 * the id was in range. The table is constant and no state is kept between calls.
 */
#include "dispatcher.h"

#include "handlers.h"
#include "log.h"

namespace trezlet {
namespace {

// The one nonzero return value of add_nums; the response is not written in that case.
constexpr int32_t kCommandOutOfRange = 10;

// One row of the table. The two minimums count the whole buffer, command id included, and a buffer
// of exactly that size passes. The handler is null in a row that has no command, and handler_name
// is what the exchange puts into its log lines.
struct Command {
  TzCmdId id;
  const char* name;
  const char* handler_name;
  void (*handler)(Exchange&);
  size_t min_request;
  size_t min_response;
};

// clang-format off
#define UNSERVED(id) {TzCmdId::id, #id}
// Both names are made from the arguments by the preprocessor, so the log text follows a renamed id
// or handler. UNSERVED gives only the first two fields, which leaves the handler null and both
// minimums 0.
#define COMMAND(id, handler, request, response) \
  {TzCmdId::id, #id, #handler, handler, request, response}

// The position of a row is its command id, so a new row belongs where its enum value puts it. No
// served row accepts a response below 12 bytes, which reaches past the id at 0, the status at 4
// and the result at 8. Rows may share a handler: the CBC and ECB rows of AES and DES name the same
// one, and it is given the exchange but not the row.
constexpr Command kvax_crypto_tz_cmd_handler_func[] = {
    UNSERVED(RESERVED0),
    UNSERVED(RESERVED1),
    COMMAND(MD_INIT_ID, kvax_crypto_tz_md_init_func, 4, 16),
    COMMAND(MD_UPDATE_ID, kvax_crypto_tz_md_update_func, 13, 12),
    COMMAND(MD_FINAL_ID, kvax_crypto_tz_md_final_func, 8, 13),
    COMMAND(MD_ID, kvax_crypto_tz_md_func, 13, 13),
    COMMAND(MD_SETUP_ID, kvax_crypto_tz_md_setup_func, 12, 12),
    COMMAND(MD_DEINIT_ID, kvax_crypto_tz_md_free_func, 8, 12),
    COMMAND(HMAC_INIT_ID, kvax_crypto_tz_hmac_init_func, 4, 16),
    COMMAND(HMAC_SETUP_ID, kvax_crypto_tz_hmac_setup_func, 16, 12),
    COMMAND(HMAC_UPDATE_ID, kvax_crypto_tz_hmac_update_func, 13, 12),
    COMMAND(HMAC_FINAL_ID, kvax_crypto_tz_hmac_final_func, 8, 13),
    COMMAND(HMAC_ID, kvax_crypto_tz_hmac_func, 17, 44),
    COMMAND(HMAC_RESET_ID, kvax_crypto_tz_hmac_reset_func, 4, 12),
    COMMAND(HMAC_DEINIT_ID, kvax_crypto_tz_hmac_free_func, 8, 12),
    COMMAND(CMAC_INIT_ID, kvax_crypto_tz_cmac_init_func, 4, 16),
    COMMAND(CMAC_SETUP_ID, kvax_crypto_tz_cmac_setup_func, 17, 12),
    COMMAND(CMAC_UPDATE_ID, kvax_crypto_tz_cmac_update_func, 13, 12),
    COMMAND(CMAC_FINAL_ID, kvax_crypto_tz_cmac_final_func, 8, 13),
    COMMAND(CMAC_ID, kvax_crypto_tz_cmac_func, 17, 44),
    COMMAND(CMAC_RESET_ID, kvax_crypto_tz_cmac_reset_func, 8, 12),
    COMMAND(CMAC_DEINIT_ID, kvax_crypto_tz_cmac_free_func, 8, 12),
    COMMAND(RSA_INIT_ID, kvax_crypto_tz_rsa_init_func, 12, 16),
    COMMAND(RSA_GENERATE_KEY_ID, kvax_crypto_tz_rsa_generate_key_func, 16, 12),
    COMMAND(RSA_PUBLIC_ID, kvax_crypto_tz_rsa_public_func, 4, 12),
    COMMAND(RSA_PRIVATE_ID, kvax_crypto_tz_rsa_private_func, 4, 12),
    COMMAND(RSA_ENCRYPT_ID, kvax_crypto_tz_rsa_encrypt_func, 17, 13),
    COMMAND(RSA_DECRYPT_ID, kvax_crypto_tz_rsa_decrypt_func, 17, 17),
    COMMAND(RSA_SIGN_ID, kvax_crypto_tz_rsa_sign_func, 21, 13),
    COMMAND(RSA_VERIFY_ID, kvax_crypto_tz_rsa_verify_func, 21, 12),
    COMMAND(RSA_EXTERNAL_KEY_IMPORT_ID, kvax_crypto_tz_rsa_external_key_import_func, 33, 12),
    COMMAND(RSA_PUBLIC_KEY_IMPORT_ID, kvax_crypto_tz_rsa_public_key_import_func, 17, 12),
    COMMAND(RSA_PUBLIC_KEY_EXPORT_ID, kvax_crypto_tz_rsa_public_key_export_func, 16, 21),
    COMMAND(RSA_KEYBLOB_EXPORT_ID, kvax_crypto_tz_rsa_keyblob_export_func, 12, 17),
    COMMAND(RSA_KEYBLOB_IMPORT_ID, kvax_crypto_tz_rsa_keyblob_import_func, 13, 12),
    COMMAND(RSA_DEINIT_ID, kvax_crypto_tz_rsa_free_func, 8, 12),
    COMMAND(ECC_INIT_ID, kvax_crypto_tz_ecc_init_func, 8, 16),
    COMMAND(ECC_DP_INIT_ID, kvax_crypto_tz_ecc_dp_init_func, 37, 12),
    COMMAND(ECC_KEYPAIR_GENERATE_ID, kvax_crypto_tz_ecc_keypair_generate_func, 8, 12),
    COMMAND(ECDH_SHAREDKEY_DERIVE_ID, kvax_crypto_tz_ecdh_sharedkey_derive_func, 11, 15),
    COMMAND(ECDSA_SIGN_ID, kvax_crypto_tz_ecdsa_sign_func, 17, 13),
    COMMAND(ECDSA_VERIFY_ID, kvax_crypto_tz_ecdsa_verify_func, 18, 12),
    COMMAND(ECC_PUBLIC_KEY_IMPORT_ID, kvax_crypto_tz_ecc_public_key_import_func, 9, 12),
    COMMAND(ECC_PRIVATE_KEY_IMPORT_ID, kvax_crypto_tz_ecc_private_key_import_func, 11, 12),
    COMMAND(ECC_PRIVATE_KEY_EXPORT_ID, kvax_crypto_tz_ecc_private_key_export_func, 10, 15),
    COMMAND(ECC_PUBLIC_KEY_EXPORT_ID, kvax_crypto_tz_ecc_public_key_export_func, 8, 13),
    COMMAND(ECC_KEYBLOB_IMPORT_ID, kvax_crypto_tz_ecc_keyblob_import_func, 13, 12),
    COMMAND(ECC_KEYBLOB_EXPORT_ID, kvax_crypto_tz_ecc_keyblob_export_func, 10, 15),
    COMMAND(ECC_DEINIT_ID, kvax_crypto_tz_ecc_free_func, 8, 12),
    COMMAND(AES_INIT_ID, kvax_crypto_tz_aes_init_func, 4, 16),
    COMMAND(AES_GENERATE_KEY_ID, kvax_crypto_tz_aes_generate_key_func, 12, 12),
    COMMAND(AES_CBC_ENCDEC_ID, kvax_crypto_tz_aes_des_enc_dec_func, 37, 29),
    COMMAND(AES_ECB_ENCDEC_ID, kvax_crypto_tz_aes_des_enc_dec_func, 37, 29),
    COMMAND(AES_EXTERNAL_KEY_IMPORT_ID, kvax_crypto_tz_aes_des_external_key_import_func, 13, 12),
    COMMAND(AES_KEYBLOB_IMPORT_ID, kvax_crypto_tz_aes_des_keyblob_import_func, 13, 12),
    COMMAND(AES_KEYBLOB_EXPORT_ID, kvax_crypto_tz_aes_des_keyblob_export_func, 12, 17),
    COMMAND(AES_FREE_ID, kvax_crypto_tz_aes_free_func, 8, 12),
    COMMAND(DES_INIT_ID, kvax_crypto_tz_des_init_func, 8, 16),
    COMMAND(DES_GENERATE_KEY_ID, kvax_crypto_tz_des_generate_key_func, 12, 12),
    COMMAND(DES_CBC_ENCDEC_ID, kvax_crypto_tz_aes_des_enc_dec_func, 37, 29),
    COMMAND(DES_ECB_ENCDEC_ID, kvax_crypto_tz_aes_des_enc_dec_func, 37, 29),
    COMMAND(DES_3_2_EXTERNAL_KEY_IMPORT_ID, kvax_crypto_tz_aes_des_external_key_import_func, 13, 12),
    COMMAND(DES_3_3_EXTERNAL_KEY_IMPORT_ID, kvax_crypto_tz_aes_des_external_key_import_func, 13, 12),
    COMMAND(DES_EXTERNAL_KEY_IMPORT_ID, kvax_crypto_tz_aes_des_external_key_import_func, 13, 12),
    COMMAND(DES_KEYBLOB_IMPORT_ID, kvax_crypto_tz_aes_des_keyblob_import_func, 13, 12),
    COMMAND(DES_KEYBLOB_EXPORT_ID, kvax_crypto_tz_aes_des_keyblob_export_func, 12, 17),
    COMMAND(DES_DEINIT_ID, kvax_crypto_tz_des_free_func, 8, 12),
    COMMAND(PRNG_ID, kvax_crypto_tz_prng_get_data_func, 8, 17),
    COMMAND(KEY_EXPORT_ID, kvax_crypto_tz_crypto_key_export_func, 13, 17),
    COMMAND(GET_ALGO_ID, kvax_crypto_tz_crypto_get_algo_func, 8, 16),
    COMMAND(ECC_DP_IMPORT_ID, kvax_crypto_tz_ecc_dp_import_func, 4, 12),
    COMMAND(GET_LOG_ID, kvax_crypto_tz_crypto_get_log_func, 4, 2064),
    COMMAND(SECURE_MS_ID, kvax_secure_ms_tee_cmd_func, 8, 16),
};

#undef COMMAND
#undef UNSERVED
// clang-format on

constexpr bool is_indexed_by_id(std::span<const Command> table) {
  // Swapping the rows of ids 2 and 3 fails at i = 2. A row missing at the end passes this loop,
  // and is caught by comparing the size with MAX_CMD below.
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].id != static_cast<TzCmdId>(i)) return false;
  }
  return static_cast<TzCmdId>(table.size()) == TzCmdId::MAX_CMD;
}
// Breaks the build when the enum and the table drift apart; otherwise a request could reach the
// handler of another command.
static_assert(is_indexed_by_id(kvax_crypto_tz_cmd_handler_func));

// The minimums are a floor only: lengths stated inside the request are not looked at here, and are
// left to the bounded cursors of the exchange. The exchange is built before the check because it
// writes the refusal.
void run(const Command& command, MutableBytes request, MutableBytes response) {
  Exchange exchange(request, response, command.handler_name);
  if (request.size() < command.min_request || response.size() < command.min_response) {
    return exchange.refuse();
  }
  command.handler(exchange);
}

}  // namespace

int32_t add_nums(MutableBytes request, MutableBytes response) {
  if (!request.data() || !response.data()) {
    TZ_LOG_FUNCTION(kError, "Command/Response pointer is NULL!");
    return 0;
  }
  // The response is measured before the request, because a request that is too short is reported
  // through the response. When the response itself is too short, only the log tells of it.
  if (response.size() < kResponseHeaderSize) {
    TZ_LOG_FUNCTION(kError, "Response buffer len insufficient, ERROR OUT");
    return 0;
  }
  if (request.size() < kRequestHeaderSize) {
    TZ_LOG_FUNCTION(kError, "Command buffer len insufficient for reading cmd_id, ERROR OUT");
    write_status(response, Status::kNoCommandId);
    return 0;
  }
  const uint32_t id = load_le(request);
  // The id is unsigned, so this one comparison bounds the index at both ends.
  if (id >= std::size(kvax_crypto_tz_cmd_handler_func)) {
    TZ_LOG_FUNCTION(kError, " cmd_id = %d out of range", id);
    return kCommandOutOfRange;
  }

  const Command& command = kvax_crypto_tz_cmd_handler_func[id];
  TZ_LOG_FUNCTION(kDebug, " cmd_id = %d ( => %s )", id, command.name);
  // The id is echoed before the handler runs, so a refused or failed command carries it too.
  store_le(response.first(sizeof id), id);
  if (command.handler) {
    run(command, request, response);
  } else {
    // Ids 0 and 1 are reserved: the protocol gives them no command, so these rows stay empty for
    // good and the request fails.
    write_status(response, Status::kFailed);
    // The caller still gets 0 for these ids. Only the status field says that the request failed;
    // the result field is not written.
    TZ_LOG_FUNCTION(kError, "Unsupported command: %d. Ids 0 and 1 are reserved.", id);
  }
  return 0;
}

}  // namespace trezlet
