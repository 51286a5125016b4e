#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace varnolt {

// A failure with a message a user can act on. `kind` names the sort of failure
// ("SettingsError", "ValueError", ...) for the log's failure descriptions.
class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message);

    [[nodiscard]] const std::string& kind() const noexcept { return kind_; }

private:
    std::string kind_;
};

// "Kind: message" for any exception, as the log shows failures.
[[nodiscard]] std::string describe_failure(const std::exception& failure);

}  // namespace varnolt
