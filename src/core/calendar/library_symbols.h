// Resolving the functions of a library loaded at run time (libcurl, Evolution Data Server).
#pragma once

#include <dlfcn.h>

#include <string>

namespace varnolt {

// Sets `function` to the symbol `name` of `handle`; where there is none, `function` is null
// and `missing` (when still empty) names the first symbol missing.
template <typename Function>
void resolve_symbol(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (function == nullptr && missing.empty()) {
        missing = name;
    }
}

}  // namespace varnolt
