# Warning flags for Varnolt's own targets only; third-party code keeps its own settings.
set(VARNOLT_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough -Wformat=2)
# GCC 12 at -O3 reports a false -Wrestrict inside libstdc++'s string concatenation
# (GCC bug 105329), which breaks Release builds under -Werror.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VARNOLT_WARNING_FLAGS -Wno-restrict)
endif()

# Hardening as Debian builds its packages: checked libc calls and a stack protector in
# optimised builds (fortification needs the optimiser), and a read-only relocation table.
set(VARNOLT_HARDENING_COMPILE_FLAGS
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2> -fstack-protector-strong)
set(VARNOLT_HARDENING_LINK_FLAGS LINKER:-z,relro LINKER:-z,now)

function(varnolt_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${VARNOLT_WARNING_FLAGS} ${VARNOLT_HARDENING_COMPILE_FLAGS})
  target_link_options(${target} PRIVATE ${VARNOLT_HARDENING_LINK_FLAGS})
  if(VARNOLT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
