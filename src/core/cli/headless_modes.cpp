#include "core/cli/headless_modes.h"

#include <cstdlib>
#include <ostream>

#include "core/audio/playback.h"
#include "core/audio/ring_file.h"
#include "core/cli/settings_text_form.h"
#include "core/config/config_store.h"
#include "core/error.h"
#include "core/scheduler/trigger.h"
#include "core/scheduler/weekdays.h"

namespace varnolt {

int run_self_test(bool verbose, std::ostream& out, const LocalClock& now) {
    const Settings settings = load_settings();
    const TriggerInfo info = next_trigger(now(), schedule_from_settings(settings));
    const auto ring = resolve_ring_path();

    // Everything that can fail has run: print the whole report.
    out << "settings: " << settings_text_form(settings) << '\n'
        << "ring: " << ring.string() << '\n'
        << "next trigger: " << info.trigger_at.iso_form() << '\n'
        << "meeting at: " << info.meeting_at.iso_form() << '\n';
    if (verbose) {
        const char* display = std::getenv("DISPLAY");
        out << "display: " << (display != nullptr ? display : "") << '\n';
    }
    return 0;
}

int run_init_config(std::ostream& out) {
    Settings settings = load_settings();
    // Every day is what the file means without the key, so the standard form leaves it out.
    // A value that does not read is kept as it stands, as the other keys' are.
    if (settings.weekdays) {
        try {
            if (parse_weekdays(*settings.weekdays).is_every_day()) {
                settings.weekdays.reset();
            }
        } catch (const Error&) {
        }
    }
    save_settings(settings);
    out << "initialized config\n";
    return 0;
}

int run_test_sound(bool verbose, std::ostream& out) {
    play_ring(verbose, out);
    return 0;
}

}  // namespace varnolt
