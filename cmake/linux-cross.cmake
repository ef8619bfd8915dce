# What the Linux cross toolchain files share; they set TOOLCHAIN_PREFIX first.
# Debian's cross compilers keep the target's libraries in /usr/TOOLCHAIN_PREFIX.
find_program(CMAKE_CXX_COMPILER NAMES ${TOOLCHAIN_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TOOLCHAIN_PREFIX}-gcc REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs are linked statically: they need nothing from the board's own
# libraries, so one package runs on every release of the board's system, and
# qemu-user runs them on this machine without the target's loader.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
