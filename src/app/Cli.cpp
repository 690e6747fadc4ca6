/*
 * Turns the argument list into a CliOptions in one pass, then checks the combination. The loop
 * sets the mode and the option fields and collects the positional arguments. Options are matched
 * against the mode only after the loop, so "--sorted --scan" works as well as "--scan --sorted".
 * Each failure returns nullopt with its reason in error.
 */
#include "Cli.h"

#include <charconv>

namespace {

// Succeeds only when the whole string is one decimal number that fits an int: "12" and "-5" pass,
// while "12x", "+5", " 5" and "99999999999" fail.
bool ParseInt(const std::string& s, int& out) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    auto [p, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && p == last && !s.empty();
}

} // namespace

const char* UsageText() {
    return "Usage:\n"
           "  sonivue [FOLDER...]\n"
           "      Opens the window and lists the recordings of every drive, or of the\n"
           "      FOLDERs given, which then stand in for the drive list.\n"
           "  sonivue --scan [--sorted] [-0] [FOLDER...]\n"
           "      Prints the recording list without a window, one entry a line:\n"
           "      date (10 characters), time (8), full path. --sorted prints calendar\n"
           "      order (oldest first); -0 ends each entry with a NUL byte instead.\n"
           "  sonivue --play FILE [--loop N] [--start MS] [--volume V]\n"
           "      Plays a WAV or MP3 recording without a window; --loop N plays it\n"
           "      N more times, --start begins MS milliseconds in, --volume V sets the\n"
           "      volume (0 to 32768, 16384 unchanged).\n"
           "  sonivue --help      Shows this text.\n"
           "  sonivue --version   Shows the version.\n"
           "\n"
           "Environment:\n"
           "  SONIVUE_AUDIO   the audio device: default (or unset), alsa:NAME, null,\n"
           "                  or capture:PATH (writes what would play to a WAV file)\n";
}

std::optional<CliOptions> ParseCli(const std::vector<std::string>& args, std::string& error) {
    CliOptions o;
    bool modeSet = false;
    auto setMode = [&](CliOptions::Mode m) {
        // Repeating the same mode option is accepted; only a second, different one is an error.
        if (modeSet && o.mode != m) {
            error = "only one of --scan, --play, --help and --version may be given";
            return false;
        }
        o.mode = m;
        modeSet = true;
        return true;
    };
    std::vector<std::string> positional;
    bool endOfOptions = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument and a lone "-" count as positional, and so does everything after "--",
        // which lets a folder named "-x" be given.
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
            continue;
        }
        // Reads the argument after the current option and steps i past it, so that the loop does
        // not take the number for a positional argument. The number may start with a dash:
        // "--start -5" stores -5.
        auto value = [&](int& out) {
            if (i + 1 >= args.size() || !ParseInt(args[i + 1], out)) {
                error = a + " needs a whole number";
                return false;
            }
            ++i;
            return true;
        };
        if (a == "--") {
            endOfOptions = true;
        } else if (a == "--scan") {
            if (!setMode(CliOptions::Mode::Scan))
                return std::nullopt;
        } else if (a == "--play") {
            if (!setMode(CliOptions::Mode::Play))
                return std::nullopt;
        } else if (a == "--help" || a == "-h") {
            if (!setMode(CliOptions::Mode::Help))
                return std::nullopt;
        } else if (a == "--version") {
            if (!setMode(CliOptions::Mode::Version))
                return std::nullopt;
        } else if (a == "--sorted") {
            o.sorted = true;
        } else if (a == "-0") {
            o.nulEnded = true;
        } else if (a == "--loop") {
            if (!value(o.loop))
                return std::nullopt;
            // The upper bound is the largest uint16_t, the type to which RunPlayCommand casts the
            // count.
            if (o.loop < 0 || o.loop > 65535) {
                error = "--loop takes 0 to 65535";
                return std::nullopt;
            }
        } else if (a == "--start") {
            int v = 0;
            if (!value(v))
                return std::nullopt;
            // Any int is stored here; RunPlayCommand rejects a negative start, and likewise a
            // volume out of range.
            o.startMs = v;
        } else if (a == "--volume") {
            int v = 0;
            if (!value(v))
                return std::nullopt;
            o.volume = v;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }

    const bool scanOnly = o.sorted || o.nulEnded;
    // The two optionals count as given even when they hold 0, whereas loop counts only when it
    // differs from its default of 0.
    const bool playOnly = o.loop != 0 || o.startMs || o.volume;
    if (scanOnly && o.mode != CliOptions::Mode::Scan) {
        error = "--sorted and -0 go with --scan";
        return std::nullopt;
    }
    if (playOnly && o.mode != CliOptions::Mode::Play) {
        error = "--loop, --start and --volume go with --play";
        return std::nullopt;
    }
    switch (o.mode) {
    case CliOptions::Mode::Play:
        if (positional.size() != 1) {
            error = "--play takes one FILE";
            return std::nullopt;
        }
        o.file = positional[0];
        break;
    case CliOptions::Mode::Help:
    case CliOptions::Mode::Version:
        if (!positional.empty()) {
            error = "--help and --version take no arguments";
            return std::nullopt;
        }
        break;
    // Window and Scan take any number of folders, including none.
    default:
        o.folders = positional;
        break;
    }
    return o;
}
