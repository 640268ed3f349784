# 32-bit x86 build on an x86_64 host: the compilers' -m32 mode (multilib), and
# the user-mode emulator runs what the build makes where the host's kernel
# cannot run i386 programs itself (see native-probe.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

# GCC unless the configure names another compiler (the test command's build
# is clang's).
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)

# Tests run under it; a build of the utility alone does not need it.
find_program(OSTREL_QEMU_I386 qemu-i386)
if(OSTREL_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREL_QEMU_I386})
endif()
