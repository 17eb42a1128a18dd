# Builds for 32-bit x86 (the appliance's processor) on a 64-bit Debian host:
# the host's g++ with -m32 (gcc-multilib/g++-multilib) against Debian's :i386
# multiarch development packages. The host runs the results natively, so the
# tests run as they do on 64-bit.
#
#   cmake -S . -B build/i386 -G Ninja --toolchain cmake/i386-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# The i386 libraries' own .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# An i386 binary runs on the x86_64 host as it is.
set(CMAKE_CROSSCOMPILING_EMULATOR "")
