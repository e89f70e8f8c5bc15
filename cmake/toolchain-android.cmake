# Android build with Debian's own compiler, for machines without an NDK:
# clang and lld for the Android target triple at the API floor, against
# bionic's headers and kernel headers (RISK_BIONIC_DIR, unpacked by
# scripts/setup.sh), libc++'s headers from Debian's libc++-dev and
# android/log.h from android-liblog-dev. The shared object links against
# stub libraries made from bionic's symbol maps (tools/android/make_stubs.py,
# built by CMakeLists.txt into the build tree), with libc++, libc++abi and
# libunwind built for the target by scripts/setup.sh.
#
#   -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-android.cmake -DRISK_ANDROID_ABI=x86|x86_64
#
# An NDK build uses the NDK's own toolchain file instead (README: "Android
# builds"); both set ANDROID, which CMakeLists.txt reads.
set(CMAKE_SYSTEM_NAME Linux)
set(ANDROID TRUE)
set(RISK_ANDROID_STANDALONE TRUE)

if(NOT DEFINED RISK_ANDROID_ABI)
  set(RISK_ANDROID_ABI "$ENV{RISK_ANDROID_ABI}")
endif()
if(NOT RISK_ANDROID_ABI)
  set(RISK_ANDROID_ABI x86)
endif()
set(RISK_ANDROID_ABI "${RISK_ANDROID_ABI}" CACHE STRING "Android ABI: x86 or x86_64")
# The compiler checks' own projects read this file again: they need the ABI.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RISK_ANDROID_ABI)
set(ANDROID_ABI "${RISK_ANDROID_ABI}")
set(RISK_ANDROID_LEVEL 21)
set(ANDROID_PLATFORM_LEVEL ${RISK_ANDROID_LEVEL})
if(RISK_ANDROID_ABI STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR i686)
  set(RISK_ANDROID_TRIPLE i686-linux-android${RISK_ANDROID_LEVEL})
elseif(RISK_ANDROID_ABI STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(RISK_ANDROID_TRIPLE x86_64-linux-android${RISK_ANDROID_LEVEL})
else()
  message(FATAL_ERROR "RISK_ANDROID_ABI must be x86 or x86_64, not ${RISK_ANDROID_ABI}")
endif()

get_filename_component(risk_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED RISK_BIONIC_DIR)
  set(RISK_BIONIC_DIR "${risk_source_root}/build/third_party/bionic")
endif()
if(NOT EXISTS "${RISK_BIONIC_DIR}/libc/include/stdio.h")
  message(FATAL_ERROR "no bionic headers in ${RISK_BIONIC_DIR}: run scripts/setup.sh")
endif()
# The third-party archives and the C++ runtime built for this ABI by setup.
set(RISK_ANDROID_DEPS_DIR "${risk_source_root}/build/third_party/android/${RISK_ANDROID_ABI}")

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${RISK_ANDROID_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${RISK_ANDROID_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${RISK_ANDROID_TRIPLE})

execute_process(COMMAND clang -print-resource-dir OUTPUT_VARIABLE risk_clang_resource_dir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(RISK_ANDROID_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1)
set(RISK_ANDROID_LIBLOG_INCLUDE /usr/include/android)
set(risk_c_includes
    "-isystem ${risk_clang_resource_dir}/include"
    "-isystem ${RISK_BIONIC_DIR}/libc/include"
    "-isystem ${RISK_BIONIC_DIR}/libc/kernel/uapi"
    "-isystem ${RISK_BIONIC_DIR}/libc/kernel/uapi/asm-x86"
    "-isystem ${RISK_BIONIC_DIR}/libc/kernel/android/uapi"
    "-isystem ${RISK_ANDROID_LIBLOG_INCLUDE}"
    "-isystem ${risk_source_root}/cmake/android/include")
string(JOIN " " risk_c_includes ${risk_c_includes})
# What the NDK's toolchain file sets for these ABIs: PIC, stack protector,
# FORTIFY (checked variants of the string and I/O functions, which bionic has
# at level 21), unwind tables, and on x86 the stack realignment for code
# called from older code that keeps the stack 4-byte aligned.
set(risk_android_flags "-nostdinc -fPIC -ffunction-sections -fdata-sections -fstack-protector-strong -funwind-tables -D_FORTIFY_SOURCE=2")
if(RISK_ANDROID_ABI STREQUAL "x86")
  set(risk_android_flags "${risk_android_flags} -mstackrealign")
endif()
set(CMAKE_C_FLAGS_INIT "${risk_android_flags} ${risk_c_includes}")
set(CMAKE_CXX_FLAGS_INIT "${risk_android_flags} -nostdinc++ -isystem ${RISK_ANDROID_LIBCXX_INCLUDE} ${risk_c_includes}")
set(CMAKE_ASM_FLAGS_INIT "${risk_android_flags} ${risk_c_includes}")

# Linking: lld, nothing of the host. The shared object names its libraries
# itself (CMakeLists.txt: the stubs, the runtime archives, the builtins).
set(RISK_ANDROID_BUILTINS
    "${risk_clang_resource_dir}/lib/linux/libclang_rt.builtins-${CMAKE_SYSTEM_PROCESSOR}.a")
if(RISK_ANDROID_ABI STREQUAL "x86")
  set(RISK_ANDROID_BUILTINS "${risk_clang_resource_dir}/lib/linux/libclang_rt.builtins-i386.a")
endif()
# (-Wno-unused-command-line-argument: the include options of the compile
# flags reach the link too.)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wno-unused-command-line-argument")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH "${RISK_ANDROID_DEPS_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
