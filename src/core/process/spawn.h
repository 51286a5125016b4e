#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnolt {

// The first executable regular file called `name` in the directories of $PATH (an empty
// entry means the current directory), or nothing. A name with a "/" is taken as a path.
[[nodiscard]] std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// Starts `argv` (argv[0] is the program name, looked up on $PATH) without a shell and
// without waiting. The child inherits the environment, working directory and standard
// streams, gets default signal dispositions and an empty signal mask, and no other file
// descriptor. One background thread, shared by all such children, collects each when it
// ends, so no zombie is left and no caller is held up. Throws std::system_error with the system's reason when
// it cannot start. Returns the child's process id.
int spawn_detached(const std::vector<std::string>& argv);

// As spawn_detached, but runs the already-resolved `program` with `argv` as its arguments.
int spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace varnolt
