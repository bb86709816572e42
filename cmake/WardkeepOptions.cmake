include(GNUInstallDirs)
find_package(Threads REQUIRED)

set(WARDKEEP_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wformat=2)

if(WARDKEEP_SANITIZE)
  set(WARDKEEP_SANITIZE_FLAGS -fsanitize=${WARDKEEP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

# Warnings, warnings-as-errors and sanitizers for this project's own targets
# only, so that a parent project's flags are left alone.
function(wardkeep_target_defaults target)
  target_compile_options(${target} PRIVATE ${WARDKEEP_WARNINGS})
  if(WARDKEEP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WARDKEEP_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${WARDKEEP_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${WARDKEEP_SANITIZE_FLAGS})
  endif()
endfunction()
