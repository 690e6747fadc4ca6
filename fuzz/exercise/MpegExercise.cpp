#include "exercise/MpegExercise.h"

#include "audio/mpeg/MMMPEG.h"
#include "audio/wave/MMWaveIO.h"
#include "support/PullSink.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Everything left to read, in requests of `chunk` bytes; -1 when a read
// delivers more than asked.
int64_t ReadAll(TMMMpeg& m, int32_t chunk) {
    std::vector<char> buffer(static_cast<size_t>(chunk));
    int64_t total = 0;
    for (;;) {
        const int32_t n = m.ReadData(buffer.data(), chunk);
        if (n < 0 || n > chunk)
            return -1;
        if (n == 0)
            return total;
        total += n;
    }
}

// Bytes the chain ending in `sink` delivers with `loops` loops in buffers of
// `size` until the source ends, or -1 when that takes more buffers than
// `expected` bytes need.
int64_t Play(PullSink& sink, int32_t size, int32_t loops, int64_t expected) {
    sink.SetBufferSize(size);
    sink.open();
    const int64_t limit = expected / sink.GetBufferSize() + 8;
    sink.loop(loops);
    int64_t total = 0;
    for (int64_t i = 0;; ++i) {
        if (i == limit) {
            total = -1;
            break;
        }
        const PullSink::Load load = sink.pull();
        total += load.bytes > 0 ? load.bytes : 0;
        if (!load.more)
            break;
    }
    sink.close();
    return total;
}

} // namespace

void ExerciseMpegFile(const std::string& Path, uint8_t Options,
                      const std::function<void(const char*)>& Fail) {
    const bool exact = (Options & 1) != 0;
    const auto mode = TChannelMode((Options >> 1) & 3);
    const int32_t chunk = 64 + int32_t(Options >> 3) * 331;

    const bool probed = IsMpegAudioFile(Path);
    uint16_t tag = 0;
    const bool wave = ReadWaveFormatTag(Path, tag) == WIOERR_NOERROR;
    if (wave && probed != (tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3))
        Fail("a wave file was not decided by its format tag");

    TMMMpeg m;
    m.SetExactposition(exact);
    m.SetChannelMode(mode);
    try {
        m.SetFileName(Path);
    } catch (const EMMMpegError& e) {
        if (std::string(e.what()).empty())
            Fail("an error without a text");
    }
    const bool attached = !m.IsEmpty();
    // The probe asks a decoder of its own the same question.
    if (!wave && probed != attached)
        Fail("the probe and the stream object disagree");
    if (wave && attached && tag != WAVE_FORMAT_MPEG && tag != WAVE_FORMAT_MPEGLAYER3)
        Fail("a wave file of another format tag was attached");

    int64_t total = 0;
    if (attached) {
        const TWaveFormatEx* format = m.PCMFormat();
        const int32_t frames = m.Frames();
        const int32_t frameBytes = m.FrameBytes();
        const bool counted = !(m.Info().flags & ZORIVE_INFO_FROM_HEADER);
        if (!IsValidPCMFormat(format) || format->wBitsPerSample != 16)
            Fail("the PCM format is not 16-bit PCM");
        if (frameBytes <= 0 || frameBytes > kMpegMaxFrameBytes || frameBytes % 4 != 0 ||
            frameBytes != m.Info().samplesPerFrame * format->nBlockAlign)
            Fail("the bytes of a frame are off");
        if (frames <= 0 || m.Time() < 0)
            Fail("a stream without frames or with a negative time");
        if (frames <= 0 || frameBytes <= 0)
            return;
        const int64_t all = int64_t(frames) * frameBytes;

        m.OpenFile();
        total = ReadAll(m, chunk);
        if (total < 0 || total > all || (counted && total != all))
            Fail("the stream gave more or less PCM than its frames hold");
        if (!m.EndOfData())
            Fail("read to the end, the stream is not at its end");

        // Open: two frames early and decoded forward; closed: straight there.
        struct Seek {
            bool open;
            int32_t frame;
        };
        for (const Seek seek :
             {Seek{true, 1}, Seek{true, frames - 1}, Seek{true, frames}, Seek{false, frames / 2}}) {
            if (!seek.open)
                m.CloseFile();
            try {
                m.SetFramePosition(seek.frame);
            } catch (const EMMMpegError&) {
                Fail("a seek inside the stream failed");
                continue;
            }
            // A header's count is an upper bound: its stream may end first.
            if (m.FramePosition() != seek.frame && (counted || !m.EndOfData()))
                Fail("a seek did not reach its frame");
            m.OpenFile();
            const int64_t rest = ReadAll(m, chunk);
            const int64_t left = int64_t(frames - seek.frame) * frameBytes;
            if (rest < 0 || rest > left || (counted && rest != left))
                Fail("after a seek the stream gave more or less than its frames hold");
        }
        bool refused = false;
        try {
            m.SetChannelMode(TChannelMode((mode + 1) & 3));
        } catch (const EMMMpegError&) {
            refused = true;
        }
        if (!refused)
            Fail("the channel mode changed while the file was open");
        // Beyond the end: open, decoding forward stops at the end; closed,
        // the library refuses a frame its stream does not have.
        m.SetFramePosition(frames + 1);
        if (!m.EndOfData())
            Fail("a seek beyond the end of an open stream is not at the end");
        m.CloseFile();
        try {
            m.SetFramePosition(frames + 1);
            if (counted)
                Fail("a seek beyond the stream was taken");
        } catch (const EMMMpegError&) {
        }
    }

    // The file source plays the stream twice (one loop), then ends.
    TMMMPEGFile source;
    PullSink sink;
    sink.keepData = false;
    source.SetOutput(&sink);
    source.SetExactposition(exact);
    source.SetChannelMode(mode);
    try {
        source.SetFileName(Path);
    } catch (const EMMMpegError&) {
    }
    if (source.IsEmpty() != !attached)
        Fail("the file source and the stream object disagree");
    const int64_t played = Play(sink, chunk, 1, 2 * total);
    if (played < 0)
        Fail("looping once never ended");
    else if (played != 2 * total)
        Fail("one loop did not play the stream twice");
}
