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

function(varnolt_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${VARNOLT_WARNING_FLAGS})
  if(VARNOLT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
