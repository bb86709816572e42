include(GNUInstallDirs)
find_package(Threads REQUIRED)

set(WARDKEEP_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wformat=2)

if(WARDKEEP_SANITIZE)
  set(WARDKEEP_SANITIZE_FLAGS -fsanitize=${WARDKEEP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

if(WARDKEEP_CLANG_TIDY)
  find_program(WARDKEEP_CLANG_TIDY_EXE NAMES clang-tidy clang-tidy-14 REQUIRED)
endif()

# clang-tidy for one target of the library or the tool, when asked for.
function(wardkeep_clang_tidy target)
  if(WARDKEEP_CLANG_TIDY)
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "${WARDKEEP_CLANG_TIDY_EXE}")
  endif()
endfunction()

# Warnings, warnings-as-errors and sanitizers for this project's own targets
# only, so that a parent project's flags are left alone; clang-tidy for those
# outside tests/ and bench/.
function(wardkeep_target_defaults target)
  target_compile_options(${target} PRIVATE ${WARDKEEP_WARNINGS})
  if(WARDKEEP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WARDKEEP_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${WARDKEEP_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${WARDKEEP_SANITIZE_FLAGS})
  endif()
  if(ANDROID)
    # 16 KB LOAD alignment, which devices with 16 KB pages (Android 15 and
    # later) need to load a binary; older linkers align to 4 KB. It costs the
    # 32-bit ABIs nothing, so every ABI gets it.
    target_link_options(${target} PRIVATE "LINKER:-z,max-page-size=16384")
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${dir}")
  if(NOT dir MATCHES "^(tests|bench)(/|$)")
    wardkeep_clang_tidy(${target})
  endif()
endfunction()
