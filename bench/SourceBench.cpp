// Plays one file to its end on the device that SONIVUE_AUDIO names, through
// a wave output set up as the window sets it up (20 buffers, refilled by its
// own thread), from one of two sources:
//
//   bench_source audiofile FILE   the audio file source (envelope and lock)
//   bench_source bare FILE        the bare file source: the MPEG file source
//                                 for MPEG audio, else wave file source ->
//                                 PCM converter
//
// Prints the milliseconds from setting the file name to the first buffer
// loaded, and the bytes delivered. Exit status 0 when it played to its end.

#include "audio/chain/MMWavOut.h"
#include "audio/mpeg/MMACMCvt.h"
#include "audio/mpeg/MMAudio.h"
#include "audio/mpeg/MMMPEG.h"
#include "platform/ProgramDir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// When the first buffer came back loaded, and how much was delivered.
struct Delivery {
    std::atomic<bool> first{false};
    Clock::time_point firstAt;
    std::atomic<int64_t> bytes{0};

    void loaded(PWaveHdr h) {
        if (int32_t(h->dwBytesRecorded) > 0)
            bytes += h->dwBytesRecorded;
        if (!first.exchange(true))
            firstAt = Clock::now();
    }
};

template <class Source>
class Timed : public Source {
public:
    explicit Timed(Delivery& d) : d_(d) {}
    void BufferLoad(PWaveHdr h, bool& more) override {
        Source::BufferLoad(h, more);
        d_.loaded(h);
    }

private:
    Delivery& d_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "audiofile") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: bench_source audiofile|bare FILE\n");
        return 2;
    }
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    const bool bare = std::strcmp(argv[1], "bare") == 0;
    const std::string file = argv[2];
    try {
        Delivery delivery;
        TMMWaveOut out;
        out.SetNumBuffers(20);
        out.SetCallBackMode(cmThread);
        out.SetTimeFormat(tfMillisecond);
        out.SetShowHourGlass(false);
        std::atomic<bool> ended{false};
        out.OnStop = [&](TMMPersistent*) { ended = true; };
        out.OnClose = [&](TMMPersistent*) { ended = true; };
        std::atomic<int> errors{0};
        out.OnError = [&](TMMPersistent*) { ++errors; };

        std::unique_ptr<TMMDSPComponent> source;
        std::unique_ptr<TMMPCMConverter> converter;
        Clock::time_point t0;
        if (!bare) {
            auto audio = std::make_unique<Timed<TMMAudioFile>>(delivery);
            audio->SetMpegTrailingHeader(0);
            audio->SetOutput(&out);
            t0 = Clock::now();
            audio->SetFileName(file);
            source = std::move(audio);
        } else if (IsMpegAudioFile(file)) {
            auto mpeg = std::make_unique<Timed<TMMMPEGFile>>(delivery);
            mpeg->SetTrailingHeader(0);
            t0 = Clock::now();
            mpeg->SetFileName(file);
            mpeg->SetOutput(&out);
            source = std::move(mpeg);
        } else {
            auto wave = std::make_unique<Timed<TMMWaveFile>>(delivery);
            t0 = Clock::now();
            wave->Wave()->SetFileName(file);
            converter = BuildWaveChain(*wave, out);
            source = std::move(wave);
        }
        out.Start();
        while (!ended)
            out.ProcessMessages(std::chrono::milliseconds(5));
        out.Close();
        if (errors > 0) {
            std::fprintf(stderr, "bench_source: %s\n", out.LastError().c_str());
            return 1;
        }
        const double firstMs =
            std::chrono::duration<double, std::milli>(delivery.firstAt - t0).count();
        std::printf("first buffer %.3f ms, %lld bytes\n", firstMs,
                    static_cast<long long>(delivery.bytes.load()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_source: %s\n", e.what());
        return 1;
    }
    return 0;
}
