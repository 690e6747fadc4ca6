// Converts a whole wave file to PCM through the playing chain of a wave
// file, wave file source -> PCM converter -> a sink that drops the data, in
// a ring of 20 buffers of the chain's working size as the wave output uses.
//
//   bench_convert FILE.wav
//
// Prints the delivered format, bytes and frames.

#include "audio/mpeg/MMACMCvt.h"
#include "platform/ProgramDir.h"
#include "support/PullSink.h"

#include <cstdio>
#include <exception>

namespace {

// Opens and starts the chain, pulls until the data ends or a buffer comes
// back empty, and closes it; the bytes delivered, which are dropped.
int64_t Drain(PullSink& sink) {
    sink.open();
    int64_t total = 0;
    for (;;) {
        const PullSink::Load load = sink.pull();
        if (load.bytes > 0)
            total += load.bytes;
        if (!load.more || load.bytes <= 0)
            break;
    }
    sink.close();
    return total;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_convert FILE.wav\n");
        return 2;
    }
    // The codec manager lives in bin/ beside the program.
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    try {
        TMMWaveFile file;
        file.Wave()->SetFileName(argv[1]);
        PullSink sink(20); // the output's ring
        sink.keepData = false;
        auto converter = BuildWaveChain(file, sink);
        const int64_t bytes = Drain(sink);
        const TWaveFormatEx* f = sink.GetWaveFormat();
        std::printf("%d-bit %d ch %u Hz, working size %d: %lld bytes, %lld frames\n",
                    f->wBitsPerSample, f->nChannels, f->nSamplesPerSec, sink.GetBufferSize(),
                    static_cast<long long>(bytes), static_cast<long long>(bytes / f->nBlockAlign));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_convert: %s\n", e.what());
        return 1;
    }
    return 0;
}
