# Cross-building for arm64 (aarch64) Debian with Debian's cross toolchain (g++-aarch64-linux-gnu)
# against the arm64 libraries that multiarch installs beside the host's (libopenjp2-7-dev:arm64,
# ...): they live in /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu, which the
# Debian cross compiler searches by itself, so no sysroot is needed.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=packaging/aarch64-linux-gnu.cmake
# Test programs run under qemu-user without binfmt_misc: CTest and gtest_discover_tests put the
# emulator in front of every test program. The programs find their arm64 loader and libraries where
# multiarch put them (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu: libc6:arm64,
# libstdc++6:arm64), so qemu needs no -L: with -L /usr/aarch64-linux-gnu, the cross toolchain's own
# C library copy, threaded programs hang in qemu-user 7.2.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 packages' .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's host tools (moc, rcc, uic) come from the amd64 qt6-base-dev-tools.
set(QT_HOST_PATH /usr CACHE PATH "Qt installation of the build machine")

find_program(OSTREL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREL_QEMU_AARCH64})
