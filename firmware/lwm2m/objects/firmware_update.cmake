# The Firmware Update object, on the FOTA API's HTTP download. Included from firmware/, whose
# include root it shares.
rk_library(lwm2m_firmware_update
  SOURCES lwm2m/objects/firmware_update.cpp
  DEPS lwm2m_agent lwm2m_client fota_update kvax_info)
rk_test(lwm2m_firmware_update_test MAIN module_test_main
  SOURCES lwm2m/objects/firmware_update_test.cpp lwm2m/client/testing.cpp
  DEPS lwm2m_firmware_update lwm2m_coap lwm2m_server factory_record lib::mbedtls)
target_compile_definitions(lwm2m_firmware_update_test
  PRIVATE RK_HTTP_PEER="${PROJECT_SOURCE_DIR}/tests/support/network/http_peer.py")
