# A configuration that CMake takes for Android, without an NDK: the system name
# Android with version 1 (CMake's mark of a toolchain file that sets up the
# compilers itself) and the host's compilers. For configure-only checks of
# what the project does on Android; nothing built with it runs there.
set(CMAKE_SYSTEM_NAME Android)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_C_COMPILER cc)
set(CMAKE_CXX_COMPILER c++)
# The platform's log library: Debian's liblog, outside the default search path.
file(GLOB WARDKEEP_HOST_LIBLOG_DIRS /usr/lib/*/android)
list(APPEND CMAKE_LIBRARY_PATH ${WARDKEEP_HOST_LIBLOG_DIRS})
