/*
 * Passes the arguments and output streams to varnolt::main, plus the tray's entry point in builds
 * that have one.
 */
#include <iostream>
#include <span>

#include "core/cli/command_line.h"
#include "core/cli/standard_streams.h"

#ifdef VARNOLT_HAVE_TRAY
#include "tray/tray_mode.h"
#endif

int main(int argc, char** argv) {
    varnolt::prepare_standard_streams();
    // Skips the program name; an argc of 0 gives an empty span.
    const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
#ifdef VARNOLT_HAVE_TRAY
    return varnolt::main(args, std::cout, std::cerr, &varnolt::tray::run_tray_mode);
#else
    return varnolt::main(args, std::cout, std::cerr, nullptr);
#endif
}
