// sonivue --play, as the built program, on what a machine can give it:
// malformed recordings, entries that are no regular files and failing
// devices. Each run ends by itself in time with status 0 (played) or 1 (with
// its reason), without a signal or a sanitizer report.

#include "support/BadInput.h"
#include "ProgramRuns.h"
#include "support/Corpus.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A recording to make variants of: its name, whether it is a wave file, and
// its bytes (read when its turn comes).
struct Source {
    std::string name;
    bool wave;
    std::function<std::string()> bytes;
};

uint32_t SeedOf(const std::string& name) {
    uint32_t h = 2166136261u; // FNV-1a: the same seed for a file everywhere
    for (const char c : name)
        h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

std::vector<badinput::Variant> VariantsOf(const Source& s) {
    const std::string bytes = s.bytes();
    std::vector<badinput::Variant> v = s.wave ? badinput::WaveVariants(bytes, SeedOf(s.name))
                                              : badinput::MpegVariants(bytes, SeedOf(s.name));
    v.insert(v.begin(), {"as it is", bytes});
    return v;
}

std::vector<Source> Sources() {
    std::vector<Source> sources;
    for (const badinput::Fixture& f : badinput::Fixtures())
        sources.push_back({f.name, f.name.ends_with(".wav"), [b = f.bytes] { return b; }});
    for (const char* folder : {"wav", "mp3"}) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(CorpusPath(folder)))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& p : files)
            sources.push_back({std::string(folder) + "/" + p.filename().string(),
                               std::string(folder) == "wav",
                               [p] { return ReadFileBytes(p.string()); }});
    }
    return sources;
}

TEST(BadInput, EveryMalformedRecordingEndsWithinFiveSeconds) {
    TempDir t;
    const std::vector<Source> sources = Sources();
    size_t source = 0;
    std::vector<badinput::Variant> variants;
    size_t nextVariant = 0;
    std::vector<std::string> what;  // by run number
    std::vector<std::string> input; // by run number
    std::vector<size_t> slow;       // runs killed at the limit, tried again alone
    size_t played = 0, refused = 0;

    const auto runFor = [&](size_t i) {
        programruns::Run run;
        run.args = {"--play", input[i]};
        run.env = {{"SONIVUE_AUDIO", "capture:" + (t / ("out-" + std::to_string(i) + ".wav"))},
                   {"SONIVUE_AUDIO_FAULT", ""}};
        return run;
    };
    const auto check = [&](size_t i, const programruns::Outcome& o) {
        EXPECT_TRUE(programruns::EndedCleanly(o)) << what[i] << ": " << programruns::Describe(o);
        if (o.exited && o.status == 0)
            ++played;
        else
            ++refused;
        ::unlink(input[i].c_str());
        ::unlink((t / ("out-" + std::to_string(i) + ".wav")).c_str());
    };
    const auto next = [&](size_t i) -> std::optional<programruns::Run> {
        while (nextVariant == variants.size()) {
            if (source == sources.size())
                return std::nullopt;
            variants = VariantsOf(sources[source++]);
            nextVariant = 0;
        }
        badinput::Variant& v = variants[nextVariant++];
        const Source& s = sources[source - 1];
        what.push_back(s.name + ", " + v.name);
        const std::string ext = s.name.substr(s.name.rfind('.'));
        input.push_back(t.file("in-" + std::to_string(i) + ext, v.bytes));
        v.bytes = {};
        return runFor(i);
    };
    const auto done = [&](size_t i, const programruns::Outcome& o) {
        if (o.killed)
            slow.push_back(i); // the machine may be busy: once more, alone
        else
            check(i, o);
    };
    programruns::RunAll(next, done, programruns::Parallel());
    for (const size_t i : slow)
        check(i, programruns::RunOne(runFor(i)));

    // The files of no content at all, both kinds.
    size_t empties = 0;
    for (const badinput::Fixture& f : badinput::EmptyFiles()) {
        const programruns::Outcome o =
            programruns::RunOne({{"--play", t.file(f.name, f.bytes)},
                                 {{"SONIVUE_AUDIO", "capture:" + (t / "out.wav")}}});
        EXPECT_TRUE(o.exited && o.status == 1) << f.name << ": " << programruns::Describe(o);
        EXPECT_NE(o.err.find("This is not a valid Audiofile"), std::string::npos) << f.name;
        ++empties;
    }
    std::printf("%zu malformed inputs tried (%zu played, %zu refused) from %zu recordings, "
                "%zu empty files; %zu tried again alone after the time limit\n",
                what.size(), played, refused, sources.size(), empties, slow.size());
    ::testing::Test::RecordProperty("inputs", int(what.size() + empties));
}

// A FIFO with no writer, a link to /dev/zero, a folder and a socket, named
// like recordings: each fails with its reason and nothing waits on it.
TEST(BadInput, EntriesThatAreNoRegularFilesFailAtOnce) {
    TempDir t;
    std::vector<badinput::SpecialFile> files;
    for (const char* ext : {"wav", "mp3"})
        for (const badinput::SpecialFile& f : badinput::MakeSpecialFiles(t.path(), ext))
            files.push_back(f);
    programruns::RunAll(
        [&](size_t i) -> std::optional<programruns::Run> {
            if (i == files.size())
                return std::nullopt;
            return programruns::Run{{"--play", files[i].path},
                                    {{"SONIVUE_AUDIO", "capture:" + (t / "out.wav")}}};
        },
        [&](size_t i, const programruns::Outcome& o) {
            EXPECT_TRUE(o.exited && o.status == 1)
                << files[i].path << ": " << programruns::Describe(o);
            EXPECT_NE(o.err.find("This is not a valid Audiofile"), std::string::npos)
                << files[i].path << ": " << o.err;
            EXPECT_FALSE(o.sanitizer) << o.err;
        },
        programruns::Parallel());
}

// Each fault of the device, on the paced null device and on capture: the
// play ends with the device's reason and status 1, and the output is closed
// within its time-outs (the stall watch's 5 s for a device that keeps its
// buffers; the close does not wait for them again).
TEST(BadInput, DeviceFaultsEndThePlayWithTheReason) {
    TempDir t;
    // 10 s of 16-bit stereo at 48000: longer than any fault lets it play.
    const std::string file =
        t.file("long.wav", riff::PcmWave(48000_hz, 2_ch, 16_bit, riff::Ramp(192000 * 10)));
    const std::string devError = "The audio device reported an error";
    const std::string devLost = "The audio device failed, stopped responding or was disconnected";
    const struct {
        const char* fault;
        std::string message;
    } faults[] = {
        {"open", "WaveOutOpen:\n" + devError},
        {"write:3", "WaveOutWrite:\n" + devError},  // while the start fills the ring
        {"write:30", "WaveOutWrite:\n" + devError}, // while it plays
        {"done:0", "WaveOut:\n" + devLost},
        {"done:25", "WaveOut:\n" + devLost},
        {"lost:0", devLost},
        {"lost:25", devLost},
    };
    struct Case {
        std::string device, fault, message;
    };
    std::vector<Case> cases;
    for (const std::string& device : {std::string("null"), "capture:" + (t / "out.wav")})
        for (const auto& f : faults)
            cases.push_back({device, f.fault, f.message});
    int injected = 0;
    programruns::RunAll(
        [&](size_t i) -> std::optional<programruns::Run> {
            if (i == cases.size())
                return std::nullopt;
            programruns::Run run{
                {"--play", file},
                {{"SONIVUE_AUDIO", cases[i].device}, {"SONIVUE_AUDIO_FAULT", cases[i].fault}}};
            if (cases[i].device != "null") // one capture file for each run
                run.env[0].second += std::to_string(i);
            run.limitSeconds = 10; // a guard against a hang, not a measure
            return run;
        },
        [&](size_t i, const programruns::Outcome& o) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.device + " " + c.fault);
            ++injected;
            EXPECT_TRUE(programruns::EndedCleanly(o)) << programruns::Describe(o);
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        },
        programruns::Parallel());
    std::printf("%d device faults injected\n", injected);
}

} // namespace
