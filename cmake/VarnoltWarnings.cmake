# Warning flags for Varnolt's own targets only; third-party code keeps its own settings.
set(VARNOLT_WARNING_FLAGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough -Wformat=2)

function(varnolt_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${VARNOLT_WARNING_FLAGS})
  if(VARNOLT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
