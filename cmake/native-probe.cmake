# A cross build whose programs the host's kernel can run itself (a 32-bit x86
# build on a 64-bit x86 kernel with 32-bit support) needs no emulator: its
# tests then run natively, on the kernel's own 32-bit system calls, and many
# times faster. Elsewhere the toolchain's emulator stays in front of them.
# -DOSTREL_RUN_NATIVELY=OFF keeps the emulator regardless.
if(NOT DEFINED OSTREL_RUN_NATIVELY)
  set(probe_dir ${CMAKE_BINARY_DIR}/native-probe)
  try_compile(probe_built ${probe_dir}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/native-probe.c
    LINK_OPTIONS -static
    COPY_FILE ${probe_dir}/probe)
  set(native OFF)
  if(probe_built)
    execute_process(COMMAND ${probe_dir}/probe
      RESULT_VARIABLE probe_status OUTPUT_VARIABLE probe_output ERROR_QUIET TIMEOUT 10)
    # The probe must run and report 32 bits: a host that ran it some other way
    # (a registered binary-format handler, say) still counts as native only
    # when the program itself saw the target's pointer width.
    math(EXPR target_bits "${CMAKE_SIZEOF_VOID_P} * 8")
    if(probe_status EQUAL 0 AND probe_output STREQUAL "${target_bits}\n")
      set(native ON)
    endif()
  endif()
  set(OSTREL_RUN_NATIVELY ${native} CACHE BOOL "Run this cross build's programs without the emulator")
  message(STATUS "Host runs this build's programs natively: ${native}")
endif()
if(OSTREL_RUN_NATIVELY)
  unset(CMAKE_CROSSCOMPILING_EMULATOR)
endif()
