# The Android log: the platform's liblog on Android, Debian's
# android-liblog-dev elsewhere. Provides the target wardkeep_liblog.
if(TARGET wardkeep_liblog)
  return()
endif()

if(ANDROID)
  find_library(WARDKEEP_LIBLOG_LIBRARY log REQUIRED)
  add_library(wardkeep_liblog INTERFACE)
  target_link_libraries(wardkeep_liblog INTERFACE ${WARDKEEP_LIBLOG_LIBRARY})
  return()
endif()

find_path(WARDKEEP_LIBLOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
find_library(WARDKEEP_LIBLOG_LIBRARY NAMES log
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
  PATH_SUFFIXES android
  NO_DEFAULT_PATH)
if(NOT WARDKEEP_LIBLOG_LIBRARY)
  find_library(WARDKEEP_LIBLOG_LIBRARY NAMES log PATH_SUFFIXES android)
endif()
if(NOT WARDKEEP_LIBLOG_INCLUDE_DIR OR NOT WARDKEEP_LIBLOG_LIBRARY)
  message(FATAL_ERROR "liblog not found: install Debian's android-liblog-dev")
endif()
get_filename_component(WARDKEEP_LIBLOG_DIR "${WARDKEEP_LIBLOG_LIBRARY}" DIRECTORY)

add_library(wardkeep_liblog INTERFACE)
target_include_directories(wardkeep_liblog INTERFACE ${WARDKEEP_LIBLOG_INCLUDE_DIR})
target_link_libraries(wardkeep_liblog INTERFACE ${WARDKEEP_LIBLOG_LIBRARY})
