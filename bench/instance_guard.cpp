// What the single-instance guard adds to a tray start: finding its address (from the
// configuration directory's device and inode), claiming the guard as a start does (taking it
// and listening, and looking whether an instance runs on the file form) then letting go,
// timed over many rounds. Prints the median and the slowest round in microseconds.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/single_instance.h"

int main() {
    char pattern[] = "/tmp/varnolt-bench-guard-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir(root);
    std::filesystem::create_directories(dir / "config/varnolt");
    ::setenv("XDG_RUNTIME_DIR", root, 1);

    constexpr int rounds = 2000;
    std::vector<double> micros;
    micros.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto started = std::chrono::steady_clock::now();
        {
            const varnolt::InstanceClaim claim = varnolt::claim_instance(
                varnolt::instance_address(dir / "config/varnolt"), std::chrono::milliseconds(800));
            if (claim.outcome != varnolt::InstanceClaim::Outcome::holder) {
                std::fputs("the guard is held elsewhere\n", stderr);
                return 1;
            }
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%.1f %.1f\n", micros[micros.size() / 2], micros.back());
    std::filesystem::remove_all(dir);
    return 0;
}
