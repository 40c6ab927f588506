# Customer programs.

set(RK_PROGRAM_FOLDER ${PROJECT_BINARY_DIR}/programs)

# rk_customer_program(NAME SOURCES ... [DEPS ...]) builds and packs programs/NAME.bin, which is the
# target NAME_program.
function(rk_customer_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(code ${name}_code)
  set(exports ${PROJECT_SOURCE_DIR}/sdk/library/exports.map)
  set(packer ${PROJECT_SOURCE_DIR}/tools/pack_program.py)
  set(output ${RK_PROGRAM_FOLDER}/${name}.bin)

  add_library(${code} MODULE ${ARG_SOURCES})
  _rk_configure(${code} PRIVATE ${ARG_DEPS} kvax_program)
  target_link_options(${code} PRIVATE
    LINKER:--undefined=module_entry LINKER:--version-script=${exports} LINKER:--gc-sections)
  if(NOT RK_FUZZ)
    target_link_options(${code} PRIVATE LINKER:--no-undefined)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_STRIP} -o ${code}.stripped $<TARGET_FILE:${code}>
    COMMAND ${PYTHON} ${packer} ${code}.stripped ${output}
    DEPENDS ${code} ${packer})
  add_custom_target(${name}_program ALL DEPENDS ${output})
endfunction()

# A unit test that runs the PROGRAMS through tests/support/program_test.h.
function(rk_program_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROGRAMS" ${ARGN})
  rk_test(${name} MAIN module_test_main SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} program_support)
  foreach(program IN LISTS ARG_PROGRAMS)
    add_dependencies(${name} ${program}_program)
  endforeach()
endfunction()
