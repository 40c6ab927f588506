# The few kinds of target that this repository has. Each takes SOURCES and DEPS.
#
# Headers are named from the include root that the enclosing folder sets in RK_INCLUDE_ROOT, and
# libraries are compiled with its RK_LIBRARY_OPTIONS.

find_program(PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

add_custom_target(fuzzers)

# Seconds that ctest reckons for a sharded test when it has no times of its own yet.
set(RK_LONG_TEST_COST 100)

# ctest boots Wine once for all the tests that require the fixture, and stops it after them.
if(WIN32)
  add_test(NAME start_wine COMMAND ${RK_WINE} start)
  add_test(NAME stop_wine COMMAND ${RK_WINE} stop)
  set_tests_properties(start_wine PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(stop_wine PROPERTIES FIXTURES_CLEANUP wine)
endif()
add_custom_target(flash_images ALL)

function(_rk_configure target scope)
  target_compile_options(${target} PRIVATE ${RK_WARNINGS})
  target_include_directories(${target} ${scope} ${RK_INCLUDE_ROOT})
  target_link_libraries(${target} ${scope} ${ARGN})
endfunction()

# One folder's code. Its test links only DEPS, so a call to a higher layer does not link.
function(rk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  _rk_configure(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${RK_LIBRARY_OPTIONS})
endfunction()

# A shared object that is loaded at run time, as lib/NAME.so.
function(rk_image name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  _rk_configure(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${RK_LIBRARY_OPTIONS})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(NOT WIN32 AND NOT RK_FUZZ)
    target_link_options(${name} PRIVATE LINKER:--no-undefined LINKER:--exclude-libs,ALL)
  endif()
endfunction()

# What the factory writes to partition "0:PARTITION", as images/PARTITION.bin. With FOLDER, the
# image goes there instead, where the factory does not look: an update brings it.
function(rk_flash_image partition image)
  cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER images)
  endif()
  set(output ${PROJECT_BINARY_DIR}/${ARG_FOLDER}/${partition}.bin)
  set(maker ${PROJECT_SOURCE_DIR}/tools/make_image.py)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_STRIP} --strip-debug -o ${image}.stripped $<TARGET_FILE:${image}>
    COMMAND ${PYTHON} ${maker} ${image}.stripped ${output}
    DEPENDS ${image} ${maker})
  add_custom_target(${image}_image DEPENDS ${output})
  add_dependencies(flash_images ${image}_image)
endfunction()

# A program, as bin/NAME.
function(rk_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _rk_configure(${name} PRIVATE ${ARG_DEPS})
endfunction()

# A GoogleTest program, as tests/NAME. MAIN names a library that brings another main().
# ctest runs it whole, since a start under Wine or qemu costs more than most tests do. A long one
# names its SHARDS instead: ctest runs as many parts of it side by side, and starts them first.
# TIMEOUT replaces the presets' limit, in seconds, for each part.
function(rk_test name)
  cmake_parse_arguments(ARG "" "MAIN;SHARDS;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gmock_main)
  endif()
  rk_program(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} ${ARG_MAIN} GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # Optimising the expansions of the test macros would be most of the build's time.
  target_compile_options(${name} PRIVATE -O0)
  if(RK_FUZZ)
    return()
  endif()
  if(NOT ARG_SHARDS)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set(tests ${name})
  else()
    set(tests)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_${shard} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${name}_${shard} PROPERTIES COST ${RK_LONG_TEST_COST}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${name}_${shard})
    endforeach()
  endif()
  if(ARG_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(WIN32)
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# A libFuzzer program. ctest runs it briefly, with a fixed seed, from tests/fuzz/corpus/NAME.
function(rk_fuzzer name)
  if(NOT RK_FUZZ)
    return()
  endif()
  rk_program(${name}_fuzzer ${ARGN})
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name}_fuzzer)
  set(found ${PROJECT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${name}_fuzzer COMMAND ${name}_fuzzer -seed=1 -runs=20000 -max_total_time=10
    ${found} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
endfunction()

# A Google Benchmark program, as bench/NAME. Only a plain native build gives figures worth having.
function(rk_benchmark name)
  if(CMAKE_CROSSCOMPILING OR RK_SANITIZE)
    return()
  endif()
  rk_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE bench_ratio)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
