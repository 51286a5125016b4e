#include "core/error.h"

#include <system_error>
#include <utility>

namespace varnolt {

Error::Error(std::string kind, const std::string& message)
    : std::runtime_error(message), kind_(std::move(kind)) {}

std::string describe_failure(const std::exception& failure) {
    std::string kind = "Error";
    if (const auto* own = dynamic_cast<const Error*>(&failure)) {
        kind = own->kind();
    } else if (dynamic_cast<const std::system_error*>(&failure) != nullptr) {
        kind = "SystemError";
    }
    return kind + ": " + failure.what();
}

}  // namespace varnolt
