// Any bytes as a file for the audio file source: it decides between MPEG
// audio and wave data, and what it takes is played through its chain with
// the volume and panning envelope, a seek part way and looping, as the
// window plays it. The whole input is the file, so corpus files are seeds as
// they are; its last two bytes also choose the options.
//
//   scripts/fuzz fuzz_audio_file 30m

#include "audio/mpeg/MMAudio.h"
#include "exercise/InputFile.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "support/PullSink.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Boxes are answered at once and only counted.
class QuietBoxes final : public platform::MessageBoxes {
public:
    platform::MsgResult show(const std::string&, const std::string&, platform::MsgIcon,
                             platform::MsgButtons buttons) override {
        return buttons == platform::MsgButtons::YesNo ? platform::MsgResult::No
                                                      : platform::MsgResult::Ok;
    }
};

// Pulls at most `limit` buffers of the working size from the open chain,
// seeking to `seekMs` after `seekAfter` of them; false when the source said
// no more.
bool Play(PullSink& sink, TMMAudioFile& file, int limit, int seekAfter, int32_t seekMs,
          int32_t loops) {
    const int32_t size = sink.GetBufferSize() > 0 ? sink.GetBufferSize() : 4096;
    if (size > (1 << 22))
        Broken("working size beyond 4 MB");
    sink.loop(loops);
    const TWaveFormatEx* f = sink.GetWaveFormat();
    for (int i = 0; i < limit; ++i) {
        if (i == seekAfter)
            file.SetPosition(seekMs);
        const PullSink::Load load = sink.pull(size);
        const uint32_t recorded = uint32_t(load.bytes);
        if (recorded > uint32_t(size))
            Broken("more bytes than the buffer holds");
        if (f && f->nBlockAlign > 0 && recorded > 4 && recorded % f->nBlockAlign != 0)
            Broken("a buffer of part of a sample frame");
        const int32_t at = file.Position();
        if (at > file.Duration())
            Broken("position beyond the length");
        if (!load.more)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    static QuietBoxes boxes;
    platform::SetMessageBoxes(&boxes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const InputFile input(data, size, "fuzz-audio");
    const uint8_t a = size > 0 ? data[size - 1] : 0;
    const uint8_t b = size > 1 ? data[size - 2] : 0;
    if (input.ok()) {
        try {
            TMMAudioFile file;
            PullSink sink;
            sink.keepData = false;
            file.SetOutput(&sink);
            file.SetFileName(input.path());
            const int32_t length = file.Duration();
            if (length > 0) {
                file.SetVolume(int32_t(a) * 160 - 4000);
                file.SetPanning((int32_t(b) - 128) * 300);
                if (a & 1)
                    file.SetFades(b % 50, a % 50);
                sink.open();
                const int32_t loops = (a & 6) == 6 ? int32_t(b % 3) : -1;
                Play(sink, file, 64, int(b % 8), int32_t(int64_t(length) * a / 255) - (b & 1),
                     loops);
                sink.close();
            }
            file.Close();
        } catch (const std::exception&) {
            // The component's errors: the input is refused.
        }
    }
    return 0;
}
