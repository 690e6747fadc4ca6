/*
 * Plays small wave files from a TMMWaveFile into a pull sink and checks what arrives. Control
 * starts at the sink: its Opened, Started, Stopped and Closed calls drive the source, and each
 * pull asks the source for one buffer. Formats travel the other way, from the source to the sink,
 * as soon as the wave gets a new file name. Chain joins the two ends and records the source's
 * events, so that tests can compare data, flags and event order.
 */
#include "audio/wave/MMWave.h"
#include "support/PullSink.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using namespace riff;

namespace {

// A pull sink that logs each format it is given.
class LoggingSink : public PullSink {
public:
    // A null format means that the chain has none. Only the sample width is logged, and the call
    // is then passed on so that the base class sees the format too.
    void ChangeWaveFormat(const TWaveFormatEx* f) override {
        log.push_back(f ? "format " + std::to_string(f->wBitsPerSample) : "format none");
        PullSink::ChangeWaveFormat(f);
    }

    std::vector<std::string> log;
};

// A wave file source feeding a pull sink.
struct Chain {
    // The handlers hold the address of this Chain, so it must stay where it was built.
    Chain() {
        source.SetOutput(&sink);
        source.OnOpen = [this](TMMPersistent*) { events.push_back("open"); };
        source.OnClose = [this](TMMPersistent*) { events.push_back("close"); };
        source.OnLooping = [this](TMMPersistent*) { events.push_back("looping"); };
    }
    // The file name comes first, so the format is known before the sink opens the chain, and the
    // buffer size is set before opening as well. An empty wave or a late start needs the single
    // steps instead.
    void play(const std::string& path, int32_t bufferSize) {
        source.Wave()->SetFileName(path);
        sink.SetBufferSize(bufferSize);
        sink.Opened();
        sink.Started();
    }
    std::vector<std::string> events; // first: the source's destructor still reports to it
    TMMWaveFile source;
    LoggingSink sink;
};

TEST(WaveFileSource, PullsTenThousandBytesInBuffersOf4096) {
    TempDir t;
    const std::string data = Ramp(10000);
    Chain chain;
    chain.play(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, data)), 4096);
    EXPECT_TRUE(chain.source.IsOpen());
    EXPECT_EQ(chain.source.GetBufferSize(), 4096);

    // A braced list is evaluated from left to right, so the array holds the loads in the order of
    // the pulls.
    const PullSink::Load loads[] = {chain.sink.pull(), chain.sink.pull(), chain.sink.pull(),
                                    chain.sink.pull()};
    EXPECT_EQ(loads[0].bytes, 4096);
    EXPECT_EQ(loads[1].bytes, 4096);
    // 10000 - 2 * 4096 = 1808. The short buffer already says that no more follows, and a further
    // pull gives nothing.
    EXPECT_EQ(loads[2].bytes, 1808);
    EXPECT_EQ(loads[3].bytes, 0);
    EXPECT_TRUE(loads[0].more);
    EXPECT_TRUE(loads[1].more);
    EXPECT_FALSE(loads[2].more);
    EXPECT_FALSE(loads[3].more);
    EXPECT_EQ(loads[0].data + loads[1].data + loads[2].data, data);
    // Reaching the end of the data does not close the source; that takes the calls from the sink
    // below.
    EXPECT_EQ(chain.events, (std::vector<std::string>{"open"}));
    chain.sink.Stopped();
    chain.sink.Closed();
    EXPECT_EQ(chain.events, (std::vector<std::string>{"open", "close"}));
    EXPECT_FALSE(chain.source.Wave()->IsOpen());
}

TEST(WaveFileSource, LoopCountTwoDeliversTheDataThreeTimes) {
    TempDir t;
    const std::string data = Ramp(10000);
    Chain chain;
    chain.play(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, data)), 4096);
    // The count gives the repeats after the first pass, so 2 means three passes.
    chain.sink.loop(2);
    std::vector<int32_t> sizes;
    std::vector<size_t> wrappedAt;
    std::string delivered;
    // The bound only stops a source that never ends; nine pulls are expected.
    for (int i = 0; i < 20; ++i) {
        const PullSink::Load load = chain.sink.pull();
        sizes.push_back(load.bytes);
        delivered += load.data;
        if (load.wrapped)
            wrappedAt.push_back(sizes.size() - 1);
        if (!load.more)
            break;
    }
    // A buffer does not run across the loop point: each pass ends with its own 1808 bytes and the
    // next one starts with a full buffer.
    EXPECT_EQ(sizes, (std::vector<int32_t>{4096, 4096, 1808, 4096, 4096, 1808, 4096, 4096, 1808}));
    // The wrap is reported with the last buffer of a pass. The third pass ends at index 8 without
    // one, as nothing follows it.
    EXPECT_EQ(wrappedAt, (std::vector<size_t>{2, 5}));
    EXPECT_EQ(delivered, data + data + data);
    EXPECT_EQ(chain.events, (std::vector<std::string>{"open", "looping", "looping"}));
    EXPECT_EQ(chain.sink.pull().bytes, 0);
}

TEST(WaveFileSource, LoopCountZeroLoopsUntilStopped) {
    TempDir t;
    Chain chain;
    chain.play(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(1000))), 4096);
    // Zero means no limit here, not zero repeats.
    chain.sink.loop(0);
    for (int i = 0; i < 50; ++i) {
        const PullSink::Load load = chain.sink.pull();
        // The whole file fits into one buffer, so each pull is a complete pass that wraps and
        // promises more.
        ASSERT_EQ(load.bytes, 1000);
        ASSERT_TRUE(load.more);
        ASSERT_TRUE(load.wrapped);
    }
}

TEST(WaveFileSource, AnEmptyWaveDeliversNothing) {
    TempDir t;
    // Two ways to have no data: no file name at all, and the name of a file that is not there and
    // need not be.
    for (bool named : {false, true}) {
        Chain chain;
        if (named) {
            // Has to be turned off before the name is set, because naming a file already looks at
            // it.
            chain.source.Wave()->SetFileMustExist(false);
            chain.source.Wave()->SetFileName(t / "missing.wav");
        }
        chain.sink.Opened();
        chain.sink.Started();
        EXPECT_TRUE(chain.events.empty()) << named << ": no OnOpen";
        for (int i = 0; i < 3; ++i) {
            const PullSink::Load load = chain.sink.pull();
            EXPECT_EQ(load.bytes, 0) << named;
            EXPECT_FALSE(load.more) << named;
        }
        chain.sink.Closed();
        EXPECT_TRUE(chain.events.empty()) << named << ": no OnClose";
    }
}

// Silence comes in full buffers and without an end, so the sink keeps running although no file
// data is delivered.
TEST(WaveFileSource, SilenceWhenDisabledOrNotStarted) {
    TempDir t;
    const std::string mono8 = t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(10000)));
    const std::string stereo16 = t.file("b.wav", PcmWave(8000_hz, 2_ch, 16_bit, Ramp(10000)));
    struct Case {
        const char* what;
        std::string path;
        bool enabled;
        bool started;
        char silence;
    };
    const Case cases[] = {
        {"8-bit, disabled", mono8, false, true, char(128)},
        {"16-bit, disabled", stereo16, false, true, 0},
        {"8-bit, opened but not started", mono8, true, false, char(128)},
        {"16-bit, opened but not started", stereo16, true, false, 0},
    };
    for (const Case& c : cases) {
        Chain chain;
        chain.source.SetEnabled(c.enabled);
        chain.source.Wave()->SetFileName(c.path);
        chain.sink.SetBufferSize(512);
        chain.sink.Opened();
        if (c.started)
            chain.sink.Started();
        // 30 buffers of 512 bytes are 15360, more than the 10000 bytes in the file, so the silence
        // is not bounded by the length of the data.
        for (int i = 0; i < 30; ++i) {
            const PullSink::Load load = chain.sink.pull();
            ASSERT_EQ(load.bytes, 512) << c.what;
            ASSERT_TRUE(load.more) << c.what;
            ASSERT_EQ(load.data, std::string(512, c.silence)) << c.what;
        }
    }
}

TEST(WaveFileSource, TheSilenceByteFollowsTheFormat) {
    TempDir t;
    TMMWaveFile source;
    // Without a file the source answers as for 8-bit data, whose middle value is 128.
    EXPECT_EQ(source.Silence(), 128);
    source.Wave()->SetFileName(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(100))));
    EXPECT_EQ(source.Silence(), 128);
    source.Wave()->SetFileName(t.file("b.wav", PcmWave(8000_hz, 1_ch, 16_bit, Ramp(100))));
    EXPECT_EQ(source.Silence(), 0);
    // Going back to 8 bits shows that the value follows the current file and does not stick at 0.
    source.Wave()->SetFileName(t.file("c.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(100))));
    EXPECT_EQ(source.Silence(), 128);
}

TEST(WaveFileSource, ANewFileReachesTheChainBetweenChangeAndChanged) {
    TempDir t;
    Chain chain;
    // The change handlers write into the sink's own log, so that one list shows their order
    // relative to the format call.
    std::vector<std::string>& log = chain.sink.log;
    chain.source.OnChange = [&](TMMPersistent*) { log.push_back("change"); };
    chain.source.OnChanged = [&](TMMPersistent*) { log.push_back("changed"); };
    // Drops anything logged while the chain was being put together.
    log.clear();
    chain.source.Wave()->SetFileName(t.file("a.wav", PcmWave(8000_hz, 2_ch, 16_bit, Ramp(400))));
    EXPECT_EQ(log, (std::vector<std::string>{"change", "format 16", "changed"}));
    ASSERT_NE(chain.sink.GetWaveFormat(), nullptr);
    EXPECT_EQ(chain.sink.GetWaveFormat()->nChannels, 2);

    // Cleared while the file must exist: the chain loses its format.
    log.clear();
    chain.source.Wave()->Clear();
    EXPECT_EQ(log, (std::vector<std::string>{"change", "format none", "changed"}));
    EXPECT_EQ(chain.sink.GetWaveFormat(), nullptr);

    // A wave without format that need not exist leaves the format handed on
    // earlier.
    chain.source.Wave()->SetFileName(t / "a.wav");
    chain.source.Wave()->SetFileMustExist(false);
    log.clear();
    chain.source.Wave()->SetFileName(t / "missing.wav");
    // No format call at all, not even one with null, which is why the sink still has the format of
    // a.wav.
    EXPECT_EQ(log, (std::vector<std::string>{"change", "changed"}));
    EXPECT_NE(chain.sink.GetWaveFormat(), nullptr);
}

TEST(WaveFileSource, StartsAtThePositionTakenWhenOpened) {
    TempDir t;
    const std::string data = Ramp(1000);
    const std::string path = t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, data));
    {
        Chain chain;
        chain.source.Wave()->SetFileName(path);
        // In 8-bit mono a sample is one byte, so position 600 skips 600 bytes and one pull fetches
        // the remaining 400.
        chain.source.Wave()->SetPosition(600);
        chain.sink.SetBufferSize(4096);
        chain.sink.Opened();
        chain.sink.Started();
        EXPECT_EQ(chain.sink.pull().data, data.substr(600));
    }
    {
        // Set between opening and starting: the position taken at opening wins.
        Chain chain;
        chain.source.Wave()->SetFileName(path);
        chain.sink.SetBufferSize(4096);
        chain.sink.Opened();
        // Starting goes back to the position noted at opening, which was 0, so all 1000 bytes
        // arrive.
        chain.source.Wave()->SetPosition(600);
        chain.sink.Started();
        EXPECT_EQ(chain.sink.pull().data, data);
    }
}

TEST(WaveFileSource, AFileThatCannotBeOpenedFailsTheOpening) {
    TempDir t;
    const std::string path = t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(1000)));
    Chain chain;
    // Named while the file still exists, so the name is accepted and the failure comes only from
    // opening.
    chain.source.Wave()->SetFileName(path);
    ::unlink(path.c_str());
    EXPECT_THROW(chain.sink.Opened(), EMMWaveError);
    EXPECT_TRUE(chain.events.empty());
    // Closing after a failed opening is allowed and reports nothing.
    chain.sink.Closed();
    EXPECT_TRUE(chain.events.empty()) << "never opened, so never closed";
}

TEST(WaveFileSource, WritingTheWaveCopiesIt) {
    TempDir t;
    TMMWave other;
    other.SetFileName(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(1000))));
    TMMWaveFile source;
    TMMWave* own = source.Wave();
    source.SetWave(&other);
    // The source keeps its own wave object and takes over the contents, so pointers obtained from
    // Wave() earlier stay valid.
    EXPECT_EQ(source.Wave(), own);
    EXPECT_EQ(own->FileName(), other.FileName());
    // The copy also brings the format along, without the name being set on the source's wave by
    // hand.
    ASSERT_NE(source.GetWaveFormat(), nullptr);
    EXPECT_EQ(source.GetWaveFormat()->nSamplesPerSec, 8000u);
}

} // namespace
