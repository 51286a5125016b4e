#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnolt {

// The first executable regular file called `name` in the directories of $PATH (an empty
// entry means the current directory), or nothing. A name with a "/" is taken as a path.
[[nodiscard]] std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// What a start adds to the plain one.
struct SpawnOptions {
    // "NAME=value" entries that the child's environment holds over the inherited ones; the
    // program's own environment stays as it is.
    std::vector<std::string> environment;
    // Runs once, on the collecting thread, when the child has ended, with its wait status
    // (as waitpid gives it). It must not block for long: other children wait behind it.
    std::function<void(int wait_status)> on_exit;
};

// Starts `argv` (argv[0] is the program name, looked up on $PATH) without a shell and
// without waiting. The child inherits the environment, working directory and standard
// streams, gets default signal dispositions and an empty signal mask, and no other file
// descriptor. One background thread, shared by all such children, collects each when it
// ends, so no zombie is left and no caller is held up. Throws std::system_error with the
// system's reason when it cannot start. Returns the child's process id.
int spawn_detached(const std::vector<std::string>& argv, SpawnOptions options = {});

// As spawn_detached, but runs the already-resolved `program` with `argv` as its arguments.
int spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                   SpawnOptions options = {});

}  // namespace varnolt
