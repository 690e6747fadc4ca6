// Converts a whole wave file to PCM through the playing chain of a wave
// file, wave file source -> PCM converter -> a sink that drops the data, in
// a ring of 20 buffers of the chain's working size as the wave output uses.
//
//   bench_convert FILE.wav
//
// Prints the delivered format, bytes and frames.

#include "audio/mpeg/MMACMCvt.h"
#include "platform/ProgramDir.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace {

class DroppingSink : public TMMCustomSoundComponent {
public:
    bool PublishesProperty(std::string_view p) const override { return p == "Input"; }

    // Opens and starts the chain, pulls until the data ends; the bytes.
    int64_t Drain() {
        Opened();
        Started();
        std::vector<TMMBufferPtr> ring;
        for (int i = 0; i < 20; ++i)
            ring.push_back(AllocBufferHeader(uint32_t(GetBufferSize())));
        int64_t total = 0;
        for (size_t i = 0;; i = (i + 1) % ring.size()) {
            TMMBufferHeader* h = ring[i].get();
            h->dwBufferLength = uint32_t(GetBufferSize());
            h->dwBytesRecorded = 0;
            bool more = false;
            BufferLoad(h, more);
            if (int32_t(h->dwBytesRecorded) > 0)
                total += h->dwBytesRecorded;
            if (!more || int32_t(h->dwBytesRecorded) <= 0)
                break;
        }
        Stopped();
        Closed();
        return total;
    }
};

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
        DroppingSink sink;
        auto converter = BuildWaveChain(file, sink);
        const int64_t bytes = sink.Drain();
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
