#pragma once

namespace varnolt {

// Makes the standard streams safe to write before anything else runs:
// - a closed descriptor 0, 1 or 2 is opened on /dev/null, so the next file or connection
//   the program opens (the X display, say) never lands there and receives log text;
// - SIGPIPE is ignored, so a write to a closed pipe fails with EPIPE (the line is dropped)
//   instead of ending the program. Started programs get the default disposition back.
void prepare_standard_streams() noexcept;

}  // namespace varnolt
