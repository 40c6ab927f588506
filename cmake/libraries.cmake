# Debian's libraries, as targets named lib::NAME.

# rk_import(NAME HEADER LIBRARY...)
function(rk_import name header)
  add_library(lib::${name} INTERFACE IMPORTED GLOBAL)
  find_path(${name}_INCLUDE ${header} REQUIRED)
  target_include_directories(lib::${name} INTERFACE ${${name}_INCLUDE})
  foreach(library IN LISTS ARGN)
    find_library(${library}_LIBRARY ${library} REQUIRED)
    target_link_libraries(lib::${name} INTERFACE ${${library}_LIBRARY})
  endforeach()
endfunction()

find_package(Threads REQUIRED)

if(RK_BUILD_MODULE)
  rk_import(mbedcrypto mbedtls/aes.h mbedcrypto)
  rk_import(mbedtls mbedtls/ssl.h mbedtls mbedx509 mbedcrypto)
  rk_import(zlib zlib.h z)
  rk_import(lzo lzo/lzo1x.h lzo2)
  rk_import(inih ini.h inih)
  rk_import(http_parser http_parser.h http_parser)
  rk_import(cares ares.h cares)

  # The LZMA SDK comes as sources, in a folder of its own that suits every processor.
  find_path(LZMA_SDK LzmaDec.c REQUIRED NO_CMAKE_FIND_ROOT_PATH PATHS /usr/include/lzma)
  add_library(lzma_sdk STATIC EXCLUDE_FROM_ALL
    ${LZMA_SDK}/LzFind.c ${LZMA_SDK}/LzmaDec.c ${LZMA_SDK}/LzmaEnc.c)
  target_compile_definitions(lzma_sdk PRIVATE _7ZIP_ST)
  target_include_directories(lzma_sdk SYSTEM INTERFACE ${LZMA_SDK})
  add_library(lib::lzma ALIAS lzma_sdk)
endif()

# A cross build must not see the host's /usr/include, so it gets CLI11 through a folder of its own.
find_path(CLI11_INCLUDE CLI/CLI.hpp REQUIRED NO_CMAKE_FIND_ROOT_PATH PATHS /usr/include)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/cli11)
file(CREATE_LINK ${CLI11_INCLUDE}/CLI ${PROJECT_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_library(lib::cli11 INTERFACE IMPORTED GLOBAL)
target_include_directories(lib::cli11 INTERFACE ${PROJECT_BINARY_DIR}/cli11)

if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF)
  add_subdirectory(/usr/src/googletest googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest CONFIG REQUIRED)
  find_package(benchmark REQUIRED)
endif()
