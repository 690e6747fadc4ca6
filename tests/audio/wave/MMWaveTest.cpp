/*
 * Tests TMMWave, which wraps a wave file record, together with its cut list and the observer
 * classes. SetFileName reads format and sizes; OpenFile must follow before ReadData delivers
 * bytes, and SetPosition works both before and after it. Positions and lengths are given in the
 * current time format, samples unless a test sets another, while BytesLeft stays in bytes.
 * Failures to take or open a file, or to set a position, surface as EMMWaveError. Changes reach
 * observers as notices, which the Notices helper counts.
 */
#include "audio/wave/MMWave.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace riff;

namespace {

// Counts the change notices a wave sends to an observer.
struct Notices {
    // The callback captures this, so the object must stay where it was built. Declared after its
    // wave, it is destroyed first and leaves the wave's list by itself.
    explicit Notices(TMMWave& wave) : observer([this](TMMObserver*, TMMPersistent*) { ++count; }) {
        wave.AddObserver(&observer);
    }
    TMMObserver observer;
    int count = 0;
};

// Reads everything from the position on, in pieces of `piece` bytes.
std::string ReadAll(TMMWave& wave, int32_t piece) {
    std::string all, buffer(size_t(piece), '\0');
    // Only a negative result ends the data. The cap on the rounds turns a ReadData that keeps
    // returning 0 into a failed comparison instead of a hang.
    for (int i = 0; i < 100000; ++i) {
        const int32_t n = wave.ReadData(buffer.data(), piece);
        if (n < 0)
            break;
        all.append(buffer, 0, size_t(n));
    }
    return all;
}

TEST(Wave, MillisecondsOfAStereoFile) {
    TempDir t;
    TMMWave wave;
    wave.SetTimeFormat(tfMillisecond);
    wave.SetFileName(t.file("a.wav", PcmWave(44100_hz, 2_ch, 16_bit, Ramp(441000))));
    // 441000 bytes at 176400 bytes a second are 2.5 seconds.
    EXPECT_EQ(wave.DataSize(), 2500);
    EXPECT_EQ(wave.Length(), 2500);
    // 441000 bytes of data behind 44 bytes of headers.
    EXPECT_EQ(wave.FileSize(), 441044);
    EXPECT_EQ(wave.SampleRate(), 44100);
    EXPECT_EQ(wave.BitLength(), 16);
    EXPECT_EQ(wave.Mode(), mStereo);
    EXPECT_EQ(wave.FormatTag(), WAVE_FORMAT_PCM);
    EXPECT_EQ(wave.FormatString(), "PCM");
    EXPECT_EQ(wave.Position(), 0);
    wave.OpenFile();
    std::string buffer(176400, '\0');
    ASSERT_EQ(wave.ReadData(buffer.data(), 176400), 176400);
    EXPECT_EQ(wave.Position(), 1000);
    // Counted in bytes although the time format is milliseconds.
    EXPECT_EQ(wave.BytesLeft(), 441000 - 176400);
    EXPECT_EQ(buffer, Ramp(176400));
}

// Emptiness depends on the time format: 21 samples at 44100 Hz are 0.48 ms, which rounds to 0, so
// the same file is empty in milliseconds but not in samples.
TEST(Wave, DataShorterThanHalfAMillisecondIsEmpty) {
    TempDir t;
    TMMWave wave;
    wave.SetTimeFormat(tfMillisecond);
    wave.SetFileName(t.file("a.wav", PcmWave(44100_hz, 2_ch, 16_bit, Ramp(84)))); // 21 samples
    EXPECT_EQ(wave.DataSize(), 0);
    EXPECT_TRUE(wave.IsEmpty());
    wave.SetTimeFormat(tfSample);
    EXPECT_EQ(wave.DataSize(), 21);
    EXPECT_FALSE(wave.IsEmpty());
    wave.SetTimeFormat(tfByte);
    EXPECT_EQ(wave.DataSize(), 84);
}

TEST(Wave, NamingTheSameUnchangedFileTwiceDoesNothing) {
    TempDir t;
    const std::string path = t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(100)));
    TMMWave wave;
    Notices notices(wave);
    wave.SetFileName(path);
    EXPECT_EQ(notices.count, 1);
    wave.SetFileName(path);
    EXPECT_EQ(notices.count, 1);
    // The name stays the same but the contents go from 100 to 300 bytes, so the shortcut must not
    // apply: the file is read again and the observers hear of it.
    t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(300))); // grown on disk
    wave.SetFileName(path);
    EXPECT_EQ(notices.count, 2);
    EXPECT_EQ(wave.DataSize(), 300);
}

TEST(Wave, RelativeNamesBecomeAbsolute) {
    TempDir t;
    t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(100)));
    // The current directory belongs to the whole process. It is saved here and restored before the
    // checks, or later tests would run inside the temporary directory.
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(t.path().c_str()), 0);
    TMMWave wave;
    wave.SetFileName("a.wav");
    ASSERT_EQ(::chdir(cwd), 0);
    // The name was completed when it was set, so changing the directory afterwards no longer
    // affects it.
    EXPECT_EQ(wave.FileName(), t / "a.wav");
    EXPECT_EQ(wave.DataSize(), 100);
}

TEST(Wave, MissingAndInvalidFiles) {
    TempDir t;
    const std::string good = t.file("good.wav", PcmWave(22050_hz, 2_ch, 16_bit, Ramp(400)));
    // Begins like a wave file but holds no usable chunk, so the file exists and is still invalid.
    const std::string bad = t.file("bad.wav", "RIFF....WAVEjunk");
    ::mkfifo((t / "fifo.wav").c_str(), 0644);
    ::symlink("/dev/zero", (t / "zero.wav").c_str());

    struct Case {
        std::string name;
        const char* error;
    };
    // A missing file and an unusable one give different messages. The FIFO and the device exist,
    // so they count as invalid, not as missing.
    const Case cases[] = {
        {t / "missing.wav", "Error reading wave file"},
        {bad, "Invalid wave file..."},
        {t / "fifo.wav", "Invalid wave file..."},
        {t / "zero.wav", "Invalid wave file..."},
    };
    for (const Case& c : cases) {
        // Each bad name meets a wave that already holds a good file. The counter is attached after
        // that, so it sees only what the failing call does.
        TMMWave wave;
        wave.SetFileName(good);
        Notices notices(wave);
        try {
            wave.SetFileName(c.name);
            // Reached only when nothing was thrown. It records a failure and does not throw
            // itself, so the handler below is not involved.
            ADD_FAILURE() << c.name << " was taken";
        } catch (const EMMWaveError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
        // The wave keeps what it had, and nobody was told.
        EXPECT_EQ(wave.FileName(), good) << c.name;
        // 400 bytes in samples of 4 bytes.
        EXPECT_EQ(wave.DataSize(), 100) << c.name;
        EXPECT_EQ(notices.count, 0) << c.name;
    }

    // A missing file that need not exist: a name without data.
    TMMWave wave;
    wave.SetFileMustExist(false);
    wave.SetFileName(good);
    Notices notices(wave);
    // The wave held a good file until here, so the checks below also show that its format and data
    // are dropped.
    wave.SetFileName(t / "later.wav");
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(wave.FileName(), t / "later.wav");
    EXPECT_EQ(wave.GetWaveFormat(), nullptr);
    // Without a record the getters give fixed answers instead of failing: 11025 Hz, 0 bits, mono,
    // and -1 for the position.
    EXPECT_EQ(wave.SampleRate(), 11025);
    EXPECT_EQ(wave.FormatString(), "Unknown");
    EXPECT_EQ(wave.BitLength(), 0);
    EXPECT_EQ(wave.Mode(), mMono);
    EXPECT_EQ(wave.DataSize(), 0);
    EXPECT_EQ(wave.Position(), -1);
    EXPECT_TRUE(wave.IsEmpty());
    wave.OpenFile(); // nothing to open
    EXPECT_FALSE(wave.IsOpen());
    EXPECT_EQ(wave.ReadData(nullptr, 10), -1);
}

TEST(Wave, ReadingAndPositioning) {
    TempDir t;
    const std::string data = Ramp(4000); // 1000 samples of 16-bit stereo
    const std::string path = t.file("a.wav", PcmWave(44100_hz, 2_ch, 16_bit, data));

    struct Case {
        const char* what;
        int32_t positionBeforeOpen; // -1: none
        int32_t positionAfterOpen;  // -1: none
        int32_t piece;
        std::string expected;
    };
    // Position 250 skips 1000 bytes and 900 skips 3600. Pieces of 333 bytes split the 4-byte
    // blocks: twelve of them make 3996 bytes, and the thirteenth read delivers the last 4.
    const Case cases[] = {
        {"everything, in odd pieces", -1, -1, 333, data},
        {"more than the rest in one piece", -1, -1, 100000, data},
        {"from a position set while closed", 250, -1, 1024, data.substr(1000)},
        {"from a position set while open", -1, 900, 7, data.substr(3600)},
        {"at the end", -1, 1000, 64, ""},
        {"beyond the end", -1, 5000, 64, ""},
        {"before the start", -1, -20, 4000, data},
    };
    for (const Case& c : cases) {
        TMMWave wave;
        wave.SetFileName(path);
        if (c.positionBeforeOpen >= 0)
            wave.SetPosition(c.positionBeforeOpen);
        wave.OpenFile();
        EXPECT_TRUE(wave.IsOpen());
        // Compared with -1 and not tested for its sign, because -20 is a real case: it reads back
        // as -20 while reading starts at the first byte.
        if (c.positionAfterOpen != -1) {
            wave.SetPosition(c.positionAfterOpen);
            EXPECT_EQ(wave.Position(), c.positionAfterOpen) << c.what << ": reads back as set";
        }
        EXPECT_EQ(ReadAll(wave, c.piece), c.expected) << c.what;
        EXPECT_EQ(wave.BytesLeft(), 0) << c.what;
        // Rows that start at or beyond the end read nothing and keep the position they set, such
        // as 5000, so the check holds only where bytes were delivered.
        if (!c.expected.empty()) {
            EXPECT_EQ(wave.Position(), 1000) << c.what;
        }
        EXPECT_EQ(wave.ReadData(nullptr, 10), -1) << c.what;
    }
}

TEST(Wave, CloseAndOpenRestartsAtTheBeginning) {
    TempDir t;
    const std::string data = Ramp(400);
    TMMWave wave;
    wave.SetFileName(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, data)));
    wave.OpenFile();
    std::string head(100, '\0');
    ASSERT_EQ(wave.ReadData(head.data(), 100), 100);
    EXPECT_EQ(wave.Position(), 100);
    wave.CloseFile();
    EXPECT_FALSE(wave.IsOpen());
    // Closing rewinds to 0 and reports no bytes left although 300 were unread; opening again makes
    // the full data available.
    EXPECT_EQ(wave.Position(), 0);
    EXPECT_EQ(wave.BytesLeft(), 0);
    wave.OpenFile();
    EXPECT_EQ(ReadAll(wave, 128), data);
}

TEST(Wave, AReadAskingForNothingDeliversNothing) {
    TempDir t;
    TMMWave wave;
    wave.SetFileName(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(400))));
    wave.OpenFile();
    // Asking for 0 bytes gives 0, not the -1 that marks the end, and must leave the buffer and the
    // count alone.
    char guard = 'g';
    EXPECT_EQ(wave.ReadData(&guard, 0), 0);
    EXPECT_EQ(guard, 'g');
    EXPECT_EQ(wave.BytesLeft(), 400);
}

TEST(Wave, DataThatEndsEarlyEndsWithOneZeroByte) {
    TempDir t;
    const std::string path = t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, std::string(400, 'x')));
    TMMWave wave;
    wave.SetFileName(path);
    // 44 bytes of headers and 150 of data remain, while the wave still counts on 400.
    ASSERT_EQ(::truncate(path.c_str(), 44 + 150), 0); // the file shrinks after it was read
    wave.OpenFile();
    std::string buffer(300, '\0');
    EXPECT_EQ(wave.ReadData(buffer.data(), 300), 150);
    buffer.assign(300, 'y');
    // With 250 bytes owed and none to be had, the read delivers a single zero byte and gives up
    // the rest: nothing is left and the position moves to the end. The fill with 'y' shows that
    // just one byte was written.
    EXPECT_EQ(wave.ReadData(buffer.data(), 300), 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'y');
    EXPECT_EQ(wave.BytesLeft(), 0);
    EXPECT_EQ(wave.Position(), 400);
    EXPECT_EQ(wave.ReadData(buffer.data(), 300), -1);
}

TEST(Wave, AReadEndingWithTheLastSegmentEndsAtTheEnd) {
    // 0.7 bytes a sample: 3 data bytes are 4 samples. Sample 2 lies in the
    // second byte, where reading starts; the read ends with the segment, and
    // the position is the end.
    TempDir t;
    TMMWave wave;
    // The data goes in without a pad byte, because a pad that ends the file counts as data: 4
    // bytes would be 5.7 samples and not the 4 this test needs.
    wave.SetFileName(t.file(
        "a.wav", Riff(Chunk("fmt ", Fmt16(2, 1, 10, 7, 1, 4)) + RawChunk("data", 3, "ABC"))));
    // 3 / 0.7 is 4.29, rounded to 4.
    ASSERT_EQ(wave.LengthInSamples(), 4);
    wave.OpenFile();
    wave.SetPosition(2);
    // 2 samples are 1.4 bytes, so reading starts at byte 1 and 2 of the 3 bytes are left.
    ASSERT_EQ(wave.BytesLeft(), 2);
    EXPECT_EQ(wave.SkipSamples(), 1);
    char got[10];
    EXPECT_EQ(wave.ReadData(got, 10), 2);
    EXPECT_EQ(std::string(got, 2), "BC");
    EXPECT_EQ(wave.BytesLeft(), 0);
    EXPECT_EQ(wave.Position(), 4);
    EXPECT_EQ(wave.ReadData(got, 10), -1);
}

TEST(Wave, OpenFailsWhenTheFileIsGone) {
    TempDir t;
    const std::string path = t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(400)));
    TMMWave wave;
    wave.SetFileName(path);
    ::unlink(path.c_str());
    try {
        wave.OpenFile();
        ADD_FAILURE() << "opened a missing file";
    } catch (const EMMWaveError& e) {
        EXPECT_STREQ(e.what(), "Unable to open wave file");
    }
    EXPECT_FALSE(wave.IsOpen());
    // The record made by SetFileName survives the failed open; only its file is absent.
    EXPECT_EQ(wave.IORecord()->File, nullptr);
}

TEST(Wave, PositionsThatCannotBeExpressedAreSeekErrors) {
    TempDir t;
    TMMWave wave;
    wave.SetTimeFormat(tfMillisecond);
    wave.SetFileName(t.file("a.wav", PcmWave(44100_hz, 2_ch, 16_bit, Ramp(4000))));
    wave.OpenFile();
    // At 44.1 samples a millisecond the value no longer fits 64 bits. The failure has to arrive as
    // a wave error, and the old position must stand.
    EXPECT_THROW(wave.SetPosition(INT64_MAX), EMMWaveError);
    EXPECT_EQ(wave.Position(), 0);
}

TEST(Wave, IOBufferSize) {
    TempDir t;
    TMMWave wave;
    EXPECT_EQ(wave.IOBufferSize(), 32768);
    // Sizes below 8192 are raised to that minimum, so the 100 does not stick.
    wave.SetIOBufferSize(100);
    EXPECT_EQ(wave.IOBufferSize(), 8192);
    wave.SetFileName(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(400))));
    wave.OpenFile();
    EXPECT_EQ(wave.IORecord()->File->info().bufferSize, 8192);
    // Changed while the file is open, the size takes effect at once and does not wait for the next
    // OpenFile.
    wave.SetIOBufferSize(65536);
    EXPECT_EQ(wave.IORecord()->File->info().bufferSize, 65536);
}

TEST(Wave, ClearTellsTheObserversOnce) {
    TempDir t;
    TMMWave wave;
    Notices notices(wave);
    int handlerCalls = 0;
    wave.OnChange = [&](TMMPersistent* sender) {
        EXPECT_EQ(sender, &wave);
        ++handlerCalls;
    };
    wave.Clear(); // nothing to clear
    EXPECT_EQ(notices.count, 0);
    wave.SetFileName(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(400))));
    wave.OpenFile();
    wave.Clear();
    // One notice came from the new name and one from Clear; opening the file sent none.
    EXPECT_EQ(notices.count, 2);
    EXPECT_EQ(handlerCalls, 2);
    EXPECT_FALSE(wave.IsOpen());
    EXPECT_EQ(wave.FileName(), "");
    EXPECT_EQ(wave.IORecord(), nullptr);
    // Inside an update the handler waits for its end; the observers do not.
    wave.BeginUpdate();
    wave.SetFileName(t / "a.wav");
    EXPECT_EQ(handlerCalls, 2);
    EXPECT_EQ(notices.count, 3);
    wave.EndUpdate();
    EXPECT_EQ(handlerCalls, 3);
    // Observers hear the change when it happens and once more at the end of the update, two
    // notices where the handler gets one.
    EXPECT_EQ(notices.count, 4);
}

TEST(Wave, AssignCopiesTheFileAndPositionWithOneNotice) {
    TempDir t;
    TMMWave source;
    source.SetTimeFormat(tfByte);
    source.SetFileName(t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(400))));
    source.SetPosition(100);
    TMMWave copy;
    Notices notices(copy);
    // File name, time format and position all change, but observers get a single notice for the
    // whole copy and not one for each step.
    copy.Assign(&source);
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(copy.FileName(), source.FileName());
    EXPECT_EQ(copy.TimeFormat(), tfByte);
    EXPECT_EQ(copy.Position(), 100);
    // Assigning null empties the wave, as Clear does, and is announced in the same way.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.FileName(), "");
    EXPECT_EQ(notices.count, 2);
}

TEST(CutList, KeepsOrderRefusesOverlapsAndChecksIndices) {
    TMMCutList list;
    // Sets just the two fields that place a segment; the others keep what TMMCutItem gives them.
    auto seg = [](int32_t start, int32_t length) {
        TMMCutItem i;
        i.StartSample = start;
        i.Length = length;
        return i;
    };
    // Add returns the index where the item landed, or -1 if it overlaps one already in the list.
    EXPECT_EQ(list.Add(seg(100, 50)), 0);
    EXPECT_EQ(list.Add(seg(0, 10)), 0);
    // A segment of length 0 is accepted and sorted by its start like the others.
    EXPECT_EQ(list.Add(seg(300, 0)), 2);
    EXPECT_EQ(list.Add(seg(120, 5)), -1); // inside [100, 150)
    EXPECT_EQ(list.Add(seg(100, 5)), -1);
    // Segments are half-open, so 150 is the first free sample behind [100, 150). The new item goes
    // in before 300, which moves on to index 3.
    EXPECT_EQ(list.Add(seg(150, 5)), 2); // right after it
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Items(0).StartSample, 0);
    EXPECT_EQ(list.Items(1).StartSample, 100);
    EXPECT_EQ(list.Items(2).StartSample, 150);
    EXPECT_EQ(list.Items(3).StartSample, 300);
    // The count itself is the first invalid index, for Items as well as for Delete.
    EXPECT_THROW(list.Items(4), std::out_of_range);
    EXPECT_THROW(list.Items(-1), std::out_of_range);
    EXPECT_THROW(list.Delete(4), std::out_of_range);
    list.Delete(0);
    EXPECT_EQ(list.Items(0).StartSample, 100);
}

TEST(CutList, TheWavesPlayListIsItsPlayRange) {
    TempDir t;
    TMMWave wave;
    wave.SetFileName(t.file("a.wav", PcmWave(44100_hz, 2_ch, 16_bit, Ramp(4000))));
    // One segment covers the whole file and stores its extent in both units: 1000 samples of 4
    // bytes are 4000 bytes.
    ASSERT_EQ(wave.PlayList().Count(), 1);
    const TMMCutItem& seg = wave.PlayList().Items(0);
    EXPECT_EQ(seg.StartSample, 0);
    EXPECT_EQ(seg.StartByte, 0);
    EXPECT_EQ(seg.Length, 1000);
    EXPECT_EQ(seg.LengthBytes, 4000);
    EXPECT_EQ(seg.Reserved, 0);
    EXPECT_EQ(wave.LengthInSamples(), 1000);
    EXPECT_EQ(wave.LengthInBytes(), 4000);
}

TEST(Observers, LastAttachedHearsFirstAndDetachIsClean) {
    std::vector<int> heard;
    TMMPersistent subject;
    TMMObservable a, b;
    // Held by a pointer so that it can be destroyed halfway through the test while still attached.
    auto o1 = std::make_unique<TMMObserver>([&](TMMObserver*, TMMPersistent* d) {
        EXPECT_EQ(d, &subject);
        heard.push_back(1);
    });
    TMMObserver o2([&](TMMObserver*, TMMPersistent*) { heard.push_back(2); });
    TMMObserver o3([&](TMMObserver*, TMMPersistent*) { heard.push_back(3); });
    a.AddObserver(o1.get());
    a.AddObserver(&o2);
    a.AddObserver(&o3);
    a.NotifyObservers(&subject);
    EXPECT_EQ(heard, (std::vector<int>{3, 2, 1}));

    // An observer belongs to one observable at a time, so adding it to b takes it off a.
    b.AddObserver(&o2); // moves over
    EXPECT_EQ(o2.Observable(), &b);
    a.RemoveObserver(&o2); // not a's any more: nothing
    heard.clear();
    a.NotifyObservers(&subject);
    EXPECT_EQ(heard, (std::vector<int>{3, 1}));

    o1.reset(); // a destroyed observer leaves
    EXPECT_EQ(a.Count(), 1);
    {
        // o3 moves from a to c, and c dies at the end of the block. Its back pointer must be
        // cleared then, or o3 would later try to detach from a destroyed object.
        TMMObservable c;
        c.AddObserver(&o3);
    }
    EXPECT_EQ(o3.Observable(), nullptr); // a destroyed observable lets go
    // o1 was destroyed, o2 went to b and o3 to c, so nobody is left.
    EXPECT_EQ(a.Count(), 0);
}

} // namespace
