// Any bytes as a file for libzorive32: attached as a file name, read to the
// end, sought in and read again, in every channel mode. Besides what the
// sanitizers catch, it stops on a broken promise of the library: a stream
// with no frames, more PCM than its frames hold, or a position off its frame.
//
// The whole input is the file, so files of the corpus are seeds as they are;
// its last byte also chooses the options (exact counting, channel mode,
// request size).
//
//   scripts/fuzz fuzz_zorive32 15m

#include "abi/zorive32.h"
#include "exercise/InputFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#define Check(ok) CheckAt(ok, #ok, __LINE__)
void CheckAt(bool ok, const char* what, int line) {
    if (!ok) {
        std::fprintf(stderr, "broken promise at line %d: %s\n", line, what);
        std::abort();
    }
}

int changes = 0;
void OnChange(int32_t, void*) {
    ++changes;
}

// Reads to the end in requests of `chunk` bytes; the bytes read, which may
// not go beyond `limit`.
int64_t ReadAll(TMpegHandle h, std::vector<char>& buffer, int32_t chunk, int64_t limit) {
    int64_t total = 0;
    for (;;) {
        const int32_t n = mpeg_ReadDataBytes(h, buffer.data(), chunk);
        Check(n >= 0 && n <= chunk);
        if (n == 0)
            return total;
        total += n;
        Check(total <= limit);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t options = data[size - 1];
    const InputFile file(data, size, "zorive32-fuzz");
    if (!file.ok())
        return 0;

    int32_t status = -1;
    TMpegHandle h = mpeg_Init(&status, OnChange, nullptr);
    Check(status == ZORIVE_OK && h);
    mpeg_SetExactPosition(h, options & 1);
    const int32_t mode = (options >> 1) & 3;
    Check(mpeg_SetChannelMode(h, mode) == ZORIVE_OK);
    const int32_t chunk = 64 + int32_t(options >> 3) * 331;

    changes = 0;
    const int32_t r = mpeg_SetFileName(h, file.path().c_str());
    if (r == ZORIVE_OK && !mpeg_GetEmpty(h)) {
        Check(changes == 1);
        TMpegInfo info{};
        Check(mpeg_GetFileInfo(h, &info) == ZORIVE_OK);
        const int32_t frames = info.frames;
        Check(frames > 0 && info.layer >= 1 && info.layer <= 3 && info.sampleRate >= 8000 &&
              info.sampleRate <= 48000);
        const int channels = (info.mode == smSingleChannel || mode != cmBoth) ? 1 : 2;
        const int64_t frameBytes = int64_t(info.samplesPerFrame) * channels * 2;
        const bool counted = !(info.flags & ZORIVE_INFO_FROM_HEADER);
        std::vector<char> buffer(static_cast<size_t>(chunk));

        Check(mpeg_OpenFile(h) == ZORIVE_OK);
        const int64_t all = ReadAll(h, buffer, chunk, frames * frameBytes);
        Check(counted ? all == frames * frameBytes : all <= frames * frameBytes);
        Check(mpeg_GetDone(h) == 1);
        // From the middle to the end; a little from the start; nothing at the end.
        const int32_t middle = frames / 2;
        Check(mpeg_SetPosition(h, middle) == ZORIVE_OK && mpeg_GetPosition(h) == middle);
        const int64_t rest = ReadAll(h, buffer, chunk, (frames - middle) * frameBytes);
        Check(counted ? rest == (frames - middle) * frameBytes
                      : rest <= (frames - middle) * frameBytes);
        Check(mpeg_SetPosition(h, 1) == ZORIVE_OK && mpeg_GetPosition(h) == 1);
        if (counted && frames > 1)
            Check(mpeg_ReadDataBytes(h, buffer.data(), chunk) ==
                  std::min<int64_t>(chunk, (frames - 1) * frameBytes));
        Check(mpeg_SetPosition(h, frames) == ZORIVE_OK);
        Check(mpeg_ReadDataBytes(h, buffer.data(), chunk) == 0 && mpeg_GetDone(h) == 1);
        Check(mpeg_SetPosition(h, frames + 1) == ZORIVE_ERR_POSITION);
        Check(mpeg_ResetFile(h) == ZORIVE_OK && mpeg_GetPosition(h) == 0);
        mpeg_ReadDataBytes(h, buffer.data(), chunk);
        Check(mpeg_SetChannelMode(h, (mode + 1) & 3) == ZORIVE_OK);
        mpeg_ReadDataBytes(h, buffer.data(), chunk);
        Check(mpeg_CloseFile(h) == ZORIVE_OK);
        // Counting what a header promised may find nothing whole.
        const int32_t scanned = mpeg_ScanFile(h);
        Check(scanned == ZORIVE_OK || (!counted && scanned == ZORIVE_ERR_NO_MPEG_AUDIO));
    } else {
        Check(r != ZORIVE_OK && mpeg_GetEmpty(h) == 1);
        Check(mpeg_OpenFile(h) == ZORIVE_ERR_NO_STREAM);
    }
    mpeg_Done(&h);
    return 0;
}
