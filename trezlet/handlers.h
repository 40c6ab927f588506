// The commands' handlers. The dispatcher has checked their minimum lengths.
#pragma once

#include "exchange.h"

namespace trezlet {

// handlers_hash.cpp
void kvax_crypto_tz_md_init_func(Exchange& x);
void kvax_crypto_tz_md_update_func(Exchange& x);
void kvax_crypto_tz_md_final_func(Exchange& x);
void kvax_crypto_tz_md_func(Exchange& x);
void kvax_crypto_tz_md_setup_func(Exchange& x);
void kvax_crypto_tz_md_free_func(Exchange& x);
void kvax_crypto_tz_hmac_init_func(Exchange& x);
void kvax_crypto_tz_hmac_setup_func(Exchange& x);
void kvax_crypto_tz_hmac_update_func(Exchange& x);
void kvax_crypto_tz_hmac_final_func(Exchange& x);
void kvax_crypto_tz_hmac_func(Exchange& x);
void kvax_crypto_tz_hmac_reset_func(Exchange& x);
void kvax_crypto_tz_hmac_free_func(Exchange& x);
void kvax_crypto_tz_cmac_init_func(Exchange& x);
void kvax_crypto_tz_cmac_setup_func(Exchange& x);
void kvax_crypto_tz_cmac_update_func(Exchange& x);
void kvax_crypto_tz_cmac_final_func(Exchange& x);
void kvax_crypto_tz_cmac_func(Exchange& x);
void kvax_crypto_tz_cmac_reset_func(Exchange& x);
void kvax_crypto_tz_cmac_free_func(Exchange& x);

// handlers_rsa.cpp
void kvax_crypto_tz_rsa_init_func(Exchange& x);
void kvax_crypto_tz_rsa_generate_key_func(Exchange& x);
void kvax_crypto_tz_rsa_public_func(Exchange& x);
void kvax_crypto_tz_rsa_private_func(Exchange& x);
void kvax_crypto_tz_rsa_encrypt_func(Exchange& x);
void kvax_crypto_tz_rsa_decrypt_func(Exchange& x);
void kvax_crypto_tz_rsa_sign_func(Exchange& x);
void kvax_crypto_tz_rsa_verify_func(Exchange& x);
void kvax_crypto_tz_rsa_external_key_import_func(Exchange& x);
void kvax_crypto_tz_rsa_public_key_import_func(Exchange& x);
void kvax_crypto_tz_rsa_public_key_export_func(Exchange& x);
void kvax_crypto_tz_rsa_keyblob_export_func(Exchange& x);
void kvax_crypto_tz_rsa_keyblob_import_func(Exchange& x);
void kvax_crypto_tz_rsa_free_func(Exchange& x);

// handlers_ecc.cpp
void kvax_crypto_tz_ecc_init_func(Exchange& x);
void kvax_crypto_tz_ecc_dp_init_func(Exchange& x);
void kvax_crypto_tz_ecc_keypair_generate_func(Exchange& x);
void kvax_crypto_tz_ecdh_sharedkey_derive_func(Exchange& x);
void kvax_crypto_tz_ecdsa_sign_func(Exchange& x);
void kvax_crypto_tz_ecdsa_verify_func(Exchange& x);
void kvax_crypto_tz_ecc_public_key_import_func(Exchange& x);
void kvax_crypto_tz_ecc_private_key_import_func(Exchange& x);
void kvax_crypto_tz_ecc_private_key_export_func(Exchange& x);
void kvax_crypto_tz_ecc_public_key_export_func(Exchange& x);
void kvax_crypto_tz_ecc_keyblob_import_func(Exchange& x);
void kvax_crypto_tz_ecc_keyblob_export_func(Exchange& x);
void kvax_crypto_tz_ecc_free_func(Exchange& x);
void kvax_crypto_tz_ecc_dp_import_func(Exchange& x);

// handlers_sym.cpp
void kvax_crypto_tz_aes_init_func(Exchange& x);
void kvax_crypto_tz_aes_generate_key_func(Exchange& x);
void kvax_crypto_tz_aes_des_enc_dec_func(Exchange& x);
void kvax_crypto_tz_aes_des_external_key_import_func(Exchange& x);
void kvax_crypto_tz_aes_des_keyblob_import_func(Exchange& x);
void kvax_crypto_tz_aes_des_keyblob_export_func(Exchange& x);
void kvax_crypto_tz_aes_free_func(Exchange& x);
void kvax_crypto_tz_des_init_func(Exchange& x);
void kvax_crypto_tz_des_generate_key_func(Exchange& x);
void kvax_crypto_tz_des_free_func(Exchange& x);

// handlers_misc.cpp
void kvax_crypto_tz_prng_get_data_func(Exchange& x);
void kvax_crypto_tz_crypto_key_export_func(Exchange& x);
void kvax_crypto_tz_crypto_get_algo_func(Exchange& x);
void kvax_crypto_tz_crypto_get_log_func(Exchange& x);
void kvax_secure_ms_tee_cmd_func(Exchange& x);

}  // namespace trezlet
