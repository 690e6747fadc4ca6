// The window against what a machine holds besides good recordings and what
// a device does besides playing: malformed files, names of things that are
// not files, files that shrink or go while they play, and a device that
// fails. Each click either plays or gives one message, nothing hangs, no
// thread is left behind, and the next click works.

#include "PlayerTestSupport.h"
#include "audio/chain/MMDSPObj.h"
#include "lang/PreviewTexts.h"
#include "support/Corpus.h"
#include "support/RandomBytes.h"
#include "support/Watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>

using namespace std::chrono_literals;
using platform::MsgIcon;

namespace {

const std::string kCannotPlay = kMsgCannotPlay.toStdString();

// A silent MPEG-1 layer III frame: 128 kbit/s, 44100 Hz, mono, 417 bytes.
std::string SilentFrame() {
    return std::string("\xFF\xFB\x90\xC4", 4) + std::string(413, '\0');
}

std::string Frames(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += SilentFrame();
    return s;
}

// An ID3v2 tag header that declares `size` bytes of tag.
std::string Id3Header(uint32_t size) {
    return std::string("ID3\x03\x00\x00", 6) + char((size >> 21) & 0x7F) +
           char((size >> 14) & 0x7F) + char((size >> 7) & 0x7F) + char(size & 0x7F);
}

struct BadFile {
    std::string name;
    std::string bytes;
};

// Wave and MPEG files broken in the ways files on disks are broken.
std::vector<BadFile> MalformedFiles() {
    using namespace riff;
    const std::string fmt = PcmFmt(8000_hz, 1_ch, 8_bit);
    const std::string samples(4000, '\x80');
    const std::string data = Chunk("data", samples);
    const std::string whole = Riff(fmt + data);
    const auto fmtOf = [&](uint16_t tag, uint16_t ch, uint32_t rate, uint16_t block,
                           uint16_t bits) {
        return Riff(Chunk("fmt ", Fmt16(tag, ch, rate, rate * block, block, bits)) + data);
    };
    std::vector<BadFile> files = {
        {"fmt-size-0.wav", Riff(RawChunk("fmt ", 0, "") + data)},
        {"fmt-size-odd.wav", Riff(RawChunk("fmt ", 15, fmt.substr(8)) + data)},
        {"fmt-size-beyond.wav", Riff(RawChunk("fmt ", 100000, fmt.substr(8)) + data)},
        {"fmt-size-ffffffff.wav", Riff(RawChunk("fmt ", 0xFFFFFFFF, fmt.substr(8)) + data)},
        {"data-size-0.wav", Riff(fmt + RawChunk("data", 0, samples))},
        {"data-size-odd.wav", Riff(fmt + Chunk("data", samples.substr(1)))},
        {"data-size-beyond.wav", Riff(fmt + RawChunk("data", 1000000, samples))},
        {"data-size-ffffffff.wav", Riff(fmt + RawChunk("data", 0xFFFFFFFF, samples))},
        {"riff-size-0.wav", Riff(fmt + data, "WAVE", 0)},
        {"riff-size-ffffffff.wav", Riff(fmt + data, "WAVE", 0xFFFFFFFF)},
        {"channels-0.wav", fmtOf(1, 0, 8000, 1, 8)},
        {"rate-0.wav", fmtOf(1, 1, 0, 1, 8)},
        {"block-0.wav", fmtOf(1, 1, 8000, 0, 8)},
        {"bits-0.wav", fmtOf(1, 1, 8000, 1, 0)},
        {"bits-7.wav", fmtOf(1, 1, 8000, 1, 7)},
        {"unknown-tag.wav", fmtOf(0x1234, 1, 8000, 1, 8)},
        {"extra-past-chunk.wav",
         Riff(Chunk("fmt ", FmtEx(1, 1, 8000, 8000, 1, 8, 100, "")) + data)},
        {"data-before-fmt.wav", Riff(data + fmt)},
        {"two-fmt.wav", Riff(fmt + PcmFmt(44100_hz, 2_ch, 16_bit) + data)},
        {"list-garbage.wav", Riff(fmt + Chunk("LIST", RandomBytes(61, 1)) + data)},
        {"no-data.wav", Riff(fmt)},
        {"empty.wav", ""},
        {"text.wav", "a list of recordings, not one\n"},
        {"empty.mp3", ""},
        {"mp3-frame-header-only.mp3", SilentFrame().substr(0, 4)},
        {"mp3-truncated-frame.mp3", Frames(40) + SilentFrame().substr(0, 200)},
        {"mp3-short-truncated.mp3", Frames(1).substr(0, 300)},
        {"mp3-random-after-headers.mp3",
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i)
                 s += SilentFrame().substr(0, 4) + RandomBytes(413, unsigned(i));
             return s;
         }()},
        {"mp3-id3-beyond-file.mp3", Id3Header(10'000'000) + Frames(40)},
        {"mp3-id3-only.mp3", Id3Header(1000)},
        {"mp3-random.mp3", RandomBytes(20000, 9)},
    };
    // The well-formed file cut at each chunk boundary and inside each part.
    for (const size_t at :
         {size_t(3), size_t(4), size_t(8), size_t(12), size_t(16), size_t(20), size_t(30),
          size_t(36), size_t(40), size_t(44), size_t(45), size_t(2000), whole.size() - 1})
        files.push_back({"cut-at-" + std::to_string(at) + ".wav", whole.substr(0, at)});
    return files;
}

class WindowBadInputTest : public PlayerWindowTest {
protected:
    enum class Outcome { Played, CannotPlay };

    // Clicks `row` in listening mode: a recording that plays is played to
    // its end by the clock and shows no box; one that cannot be played
    // shows exactly one MsgCannotPlay and leaves the output closed.
    ::testing::AssertionResult playsOrGivesOneMessage(int row, Outcome* outcome) {
        takeBoxes();
        clickRow(row);
        if (playing()) {
            *outcome = Outcome::Played;
            if (!advanceUntil([&] { return !playing(); }, 200ms, 5000))
                return ::testing::AssertionFailure() << "never ended";
            QTest::qWait(20);
        } else {
            *outcome = Outcome::CannotPlay;
            const std::vector<std::string> shown = takeBoxes();
            if (shown != std::vector<std::string>{kCannotPlay})
                return ::testing::AssertionFailure()
                       << shown.size() << " boxes, first " << (shown.empty() ? "" : shown[0]);
            if (!closed())
                return ::testing::AssertionFailure() << "the output stays open";
            return ::testing::AssertionSuccess();
        }
        const std::vector<std::string> shown = takeBoxes();
        if (!shown.empty())
            return ::testing::AssertionFailure() << "played, then a box: " << shown[0];
        return ::testing::AssertionSuccess();
    }

    // A click on `row` whose device has `fault` (those opened later work).
    void clickWithFault(int row, const char* fault) {
        ::setenv("SONIVUE_AUDIO_FAULT", fault, 1);
        clickRow(row);
        ::unsetenv("SONIVUE_AUDIO_FAULT");
    }
    // Moves the clock on by `d` in steps of 100 ms, handling events between
    // them or, when the main thread is to stay busy, not.
    void runClock(std::chrono::milliseconds d, bool handleEvents) {
        for (auto run = 0ms; run < d; run += 100ms) {
            clock.advance(100ms);
            if (handleEvents)
                QTest::qWait(2);
            else
                std::this_thread::sleep_for(5ms);
        }
    }

    // The window still plays: a click on `row` (a good recording) plays it.
    void expectStillPlays(int row) {
        clickRow(row);
        EXPECT_TRUE(playing());
        QTest::mouseClick(window->SpeedButton3, Qt::LeftButton);
        EXPECT_FALSE(playing());
        EXPECT_TRUE(takeBoxes().empty());
    }
};

TEST_F(WindowBadInputTest, EachMalformedFilePlaysOrGivesOneMessage) {
    Watchdog guard(600s);
    TempDir t;
    const std::string good = Recording(t, "good/good.wav", 2000);
    t.file("good/good.mp3", Frames(40));
    const std::vector<BadFile> bad = MalformedFiles();
    std::vector<std::string> paths;
    for (const BadFile& f : bad)
        paths.push_back(t.file("bad/" + f.name, f.bytes));
    // The corpus as it is and cut in its middle.
    std::vector<std::string> folders = {t / "good", t / "bad"};
    for (const auto& e : std::filesystem::recursive_directory_iterator(CorpusDir())) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".wav" && ext != ".WAV" && ext != ".mp3"))
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const std::string name = e.path().filename().string();
        paths.push_back(t.file("corpus/" + name, bytes));
        paths.push_back(t.file("corpus/cut-" + name, bytes.substr(0, bytes.size() / 2)));
    }
    folders.push_back(t / "corpus");
    Tpreview& w = open(folders);
    ASSERT_EQ(w.recordings().count(), int(paths.size()) + 2);
    const int goodRow = rowOf(good);
    ASSERT_EQ(goodRow, 0);

    // The good ones play: the broken ones are measured against them.
    Outcome outcome{};
    for (int row : {0, 1}) {
        ASSERT_TRUE(playsOrGivesOneMessage(row, &outcome));
        EXPECT_EQ(outcome, Outcome::Played) << row;
    }
    int played = 0, refused = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const int row = rowOf(path);
        ASSERT_GE(row, 0);
        EXPECT_TRUE(playsOrGivesOneMessage(row, &outcome));
        ++(outcome == Outcome::Played ? played : refused);
        expectStillPlays(goodRow);
    }
    // Both kinds are among them: the check above saw each way out.
    EXPECT_GT(played, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(WindowBadInputTest, NamesOfThingsThatAreNotFilesGiveOneMessageAtOnce) {
    Watchdog guard(120s);
    TempDir t;
    const std::string good = Recording(t, "d/good.wav", 2000);
    const std::string fifo = t / "d/pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // nobody writes: opening must not wait
    const std::string zeroWav = t / "d/zero.wav", zeroMp3 = t / "d/zero.mp3";
    ASSERT_EQ(::symlink("/dev/zero", zeroWav.c_str()), 0); // endless: reading must not be tried
    ASSERT_EQ(::symlink("/dev/zero", zeroMp3.c_str()), 0);
    const std::string folder = t.folder("d/folder.wav");
    const std::string socketPath = t / "d/socket.mp3";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(sock, 1), 0);

    Tpreview& w = open({t / "d"});
    // Listed by their names, as every entry named like a recording is.
    std::vector<std::string> names = listed();
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {good, fifo, zeroWav, zeroMp3, folder, socketPath};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(names, expected);

    for (const std::string& path : {fifo, zeroWav, zeroMp3, folder, socketPath}) {
        SCOPED_TRACE(path);
        clickRow(rowOf(path));
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{kCannotPlay});
        EXPECT_TRUE(closed());
        clickRow(rowOf(good));
        EXPECT_TRUE(playing());
        EXPECT_TRUE(takeBoxes().empty());
    }
    EXPECT_EQ(w.recordings().count(), 6);
    ::close(sock);
}

TEST_F(WindowBadInputTest, RecordingCutOrDeletedWhilePlayingEndsWithoutHarm) {
    Watchdog guard(300s);
    TempDir t;
    const std::string good = Recording(t, "d1/good.wav", 2000);
    const std::string cut = Recording(t, "d2/cut.wav", 60000);
    const std::string gone = Recording(t, "d3/gone.wav", 60000);
    Tpreview& w = open({t / "d1", t / "d2", t / "d3"});
    ASSERT_EQ(listed(), (std::vector<std::string>{good, cut, gone}));

    struct Case {
        const char* what;
        std::string path;
        std::function<void()> harm;
        bool endsEarly;
    } const cases[] = {
        {"cut to two seconds", cut, [&] { ASSERT_EQ(::truncate(cut.c_str(), 44 + 16000), 0); },
         true},
        // The open file plays on; the name is gone.
        {"deleted", gone, [&] { ASSERT_EQ(::remove(gone.c_str()), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickRow(rowOf(c.path));
        ASSERT_TRUE(playing());
        ASSERT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 1000; }));
        c.harm();
        int steps = 0;
        ASSERT_TRUE(advanceUntil([&] { return ++steps, !playing(); }, 200ms, 5000));
        QTest::qWait(20);
        // Played up to where the data ran out, or on to its end from the
        // file that stays open.
        if (c.endsEarly)
            EXPECT_LT(steps * 200, 30000);
        else
            EXPECT_GE(steps * 200, 58000);
        EXPECT_TRUE(takeBoxes().empty());
        expectStillPlays(rowOf(good));
    }
    // The deleted one, clicked again, is a recording that cannot be played.
    clickRow(rowOf(gone));
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{kCannotPlay});
    expectStillPlays(rowOf(good));
}

TEST_F(WindowBadInputTest, DeviceFaultsAreReportedAndLeaveNoThreadBehind) {
    Watchdog guard(300s);
    TempDir t;
    const std::string good = Recording(t, "d/good.wav", 60000);
    Tpreview& w = open({t / "d"});
    const int closedThreads = DSPThreadCount();
    // The threads of a window that has played once and stopped.
    expectStillPlays(0);
    QTest::qWait(50);
    const int tasks = ThreadsOfThisProcess();

    const auto deviceText = [](platform::WaveResult r) {
        std::string text;
        platform::waveOutGetErrorText(r, &text);
        return text;
    };
    struct Case {
        const char* fault;
        bool atClick;     // Start fails: the recording cannot be played
        std::string text; // else part of the error box's text
    } const cases[] = {
        {"open", true, ""},
        {"write:5", true, ""}, // while the ring is filled
        {"write:40", false, "WaveOutWrite:\n\r" + deviceText(platform::WAVE_ERR_FAILED)},
        {"lost:30", false, deviceText(platform::WAVE_ERR_DEVICELOST)},
        {"done:25", false, "WaveOut:\n\r" + deviceText(platform::WAVE_ERR_DEVICELOST)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ::setenv("SONIVUE_AUDIO_FAULT", c.fault, 1);
        clickRow(0);
        if (c.atClick) {
            EXPECT_EQ(takeBoxes(), std::vector<std::string>{kCannotPlay});
        } else {
            ASSERT_TRUE(playing());
            // A device that swallows buffers is found by the wall clock.
            ASSERT_TRUE(advanceUntil([&] { return closed(); }, 100ms, 100000));
            QTest::qWait(20);
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
            EXPECT_NE(boxes.shown[0].text.find(c.text), std::string::npos) << boxes.shown[0].text;
            takeBoxes();
        }
        EXPECT_TRUE(closed());
        EXPECT_EQ(DSPThreadCount(), closedThreads);
        EXPECT_TRUE(WaitFor([&] { return ThreadsOfThisProcess() <= tasks; }))
            << ThreadsOfThisProcess() << " > " << tasks;
        // The fault stays: a click more meets it once more, one box again.
        clickRow(0);
        if (c.atClick) {
            EXPECT_EQ(takeBoxes(), std::vector<std::string>{kCannotPlay});
        } else {
            EXPECT_TRUE(playing());
            QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
            EXPECT_TRUE(takeBoxes().empty());
        }
        // Once the device works again, the next click plays.
        ::unsetenv("SONIVUE_AUDIO_FAULT");
        expectStillPlays(0);
    }
    w.gen->Close();
    EXPECT_TRUE(WaitFor([&] { return ThreadsOfThisProcess() <= tasks; }))
        << ThreadsOfThisProcess() << " > " << tasks;
}

} // namespace

TEST_F(WindowBadInputTest, ClickWhileTheDeviceSwallowsBuffersPlaysTheNextOne) {
    Watchdog guard(120s);
    TempDir t;
    const std::string a = Recording(t, "d/a.wav", 60000);
    const std::string b = Recording(t, "d/b.wav", 60000);
    Tpreview& w = open({t / "d"});
    const int closedThreads = DSPThreadCount();
    const int tasks = ThreadsOfThisProcess();
    struct Case {
        const char* what;
        std::function<void()> next; // what the user does while buffers are swallowed
        bool plays;                 // afterwards
    } const cases[] = {
        {"another recording", [&] { clickRow(rowOf(b)); }, true},
        {"the stop button", [&] { QTest::mouseClick(w.SpeedButton3, Qt::LeftButton); }, false},
        {"closing the window", [&] { QTest::mouseClick(w.SpeedButton2, Qt::LeftButton); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickWithFault(rowOf(a), "done:5");
        ASSERT_TRUE(playing());
        // Past the fifth buffer, within the time a stall takes to be found.
        runClock(3000ms, true);
        ASSERT_TRUE(playing());
        c.next();
        EXPECT_EQ(playing(), c.plays);
        EXPECT_TRUE(takeBoxes().empty());
        if (c.plays) {
            EXPECT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 1000; }));
        }
        w.gen->Close();
        EXPECT_TRUE(closed());
        EXPECT_EQ(DSPThreadCount(), closedThreads);
        EXPECT_TRUE(WaitFor([&] { return ThreadsOfThisProcess() <= tasks; }))
            << ThreadsOfThisProcess() << " > " << tasks;
        if (!w.isVisible())
            w.show();
    }
}

TEST_F(WindowBadInputTest, RecordingCutWhileRepeatedLoopsOverWhatIsLeft) {
    Watchdog guard(120s);
    TempDir t;
    const std::string good = Recording(t, "d1/good.wav", 2000);
    const std::string a = Recording(t, "d2/a.wav", 60000);
    const std::string b = Recording(t, "d3/b.wav", 60000);
    Tpreview& w = open({t / "d1", t / "d2", t / "d3"});
    QTest::mouseClick(w.line, Qt::LeftButton); // repeat mode on
    std::atomic<int> loops{0};
    w.gen->OnLooping = [&](TMMPersistent*) { ++loops; };
    struct Case {
        const char* what;
        std::string path;
        off_t size;
    } const cases[] = {{"to two seconds", a, 44 + 16000}, {"to its header", b, 44}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loops = 0;
        clickRow(rowOf(c.path));
        ASSERT_TRUE(playing());
        ASSERT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 1000; }));
        ASSERT_EQ(::truncate(c.path.c_str(), c.size), 0);
        // Back to the start each time the data runs out, long before its
        // stated end; the stop button ends it as any other play.
        ASSERT_TRUE(advanceUntil([&] { return loops >= 3; }, 200ms, 150));
        EXPECT_TRUE(playing());
        QTest::mouseClick(w.SpeedButton3, Qt::LeftButton);
        EXPECT_FALSE(playing());
        EXPECT_TRUE(takeBoxes().empty());
        expectStillPlays(rowOf(good));
    }
}

TEST_F(WindowBadInputTest, FailureNotYetHandledWhenTheUserActsIsReportedOnce) {
    Watchdog guard(120s);
    TempDir t;
    const std::string a = Recording(t, "d/a.wav", 60000);
    const std::string b = Recording(t, "d/b.wav", 60000);
    Tpreview& w = open({t / "d"});
    std::string lost;
    platform::waveOutGetErrorText(platform::WAVE_ERR_DEVICELOST, &lost);
    struct Case {
        const char* what;
        std::function<void()> act;
        bool plays; // afterwards
    } const cases[] = {
        {"another recording", [&] { clickRow(rowOf(b)); }, true},
        {"the same again", [&] { clickRow(rowOf(a)); }, true},
        {"the stop button", [&] { QTest::mouseClick(w.SpeedButton3, Qt::LeftButton); }, false},
        // Its release starts the output again, from where the slider stands.
        {"the slider", [&] { pressSlider(100); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clickWithFault(rowOf(a), "lost:5");
        ASSERT_TRUE(playing());
        // The device fails on its own thread while the main thread is busy.
        runClock(4000ms, false);
        for (int i = 0; i < 1000 && !w.gen->ThreadFailed(); ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(w.gen->ThreadFailed());
        ASSERT_TRUE(boxes.shown.empty());
        c.act();
        ASSERT_TRUE(WaitFor([&] { return !boxes.shown.empty(); }));
        QTest::qWait(200);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_NE(boxes.shown[0].text.find(lost), std::string::npos) << boxes.shown[0].text;
        takeBoxes();
        EXPECT_EQ(playing(), c.plays);
        if (c.plays) {
            EXPECT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 1000; }));
        }
        EXPECT_TRUE(takeBoxes().empty());
        w.gen->Close();
    }
}

// A read of the recording that does not return (a mount that stopped
// answering; here a load of the source held inside the source's lock, where
// its file reads are): the next click plays another recording once the
// output has waited for it, and closing the window waits no longer either.
// The pair the read still uses is kept until it returns.
TEST_F(WindowBadInputTest, AReadThatDoesNotReturnHoldsNeitherTheNextClickNorTheExit) {
    Watchdog guard(120s);
    TempDir t;
    const std::string a = Recording(t, "d/a.wav", 60000);
    const std::string b = Recording(t, "d/b.wav", 60000);
    const int threadsBefore = DSPThreadCount();
    std::atomic<bool> hold{false};
    platform::Event held{platform::Event::Mode::ManualReset};
    platform::Event release{platform::Event::Mode::ManualReset};
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "closing the window" : "the next click");
        hold = false;
        held.Reset();
        release.Reset();
        Tpreview& w = open({t / "d"});
        TMMAudioFile* const first = w.pplayer;
        first->OnBufferLoad = [&](TMMDSPComponent*, PWaveHdr, bool&) {
            if (hold) {
                held.Set();
                release.Wait();
            }
        };
        clickRow(rowOf(a));
        ASSERT_TRUE(playing());
        ASSERT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 1000; }));
        hold = true;
        ASSERT_TRUE(advanceUntil([&] { return held.IsSet(); }));
        if (exit) {
            window.reset();
            EXPECT_EQ(DSPThreadCount(), threadsBefore + 1); // still in the read
        } else {
            clickRow(rowOf(b));
            ASSERT_TRUE(playing());
            EXPECT_NE(w.pplayer, first);
            EXPECT_TRUE(advanceUntil([&] { return w.pplayer->Position() > 1000; }));
            EXPECT_EQ(DSPThreadCount(), threadsBefore + 2);
        }
        EXPECT_TRUE(takeBoxes().empty());
        // The read returns into what was kept for it; its thread ends.
        release.Set();
        EXPECT_TRUE(WaitFor([&] { return DSPThreadCount() == threadsBefore + (exit ? 0 : 1); }));
        if (!exit) {
            // The pair set aside goes at the next click, which plays.
            clickRow(rowOf(a));
            EXPECT_TRUE(playing());
            EXPECT_TRUE(takeBoxes().empty());
            window.reset();
            EXPECT_EQ(DSPThreadCount(), threadsBefore);
        }
    }
}
