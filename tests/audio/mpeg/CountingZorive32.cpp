// A stand-in for libzorive32.so that counts the calls made to each of its
// entry points and hands every call on to the real library in the build's
// bin/. Tests load it as the program's decoder library and read the counts
// through zorive_counting_calls.

#include "abi/zorive32.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

constexpr int kSlots = 32;

// The calls of one entry point, found by name.
struct Slot {
    std::atomic<const char*> name{nullptr};
    std::atomic<int> calls{0};
};
Slot gSlots[kSlots];
std::atomic<int32_t> gLastPosition{-1};

void* Real() {
    static void* real = [] {
        void* h = ::dlopen(SONIVUE_BIN_DIR "/libzorive32.so", RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "counting libzorive32: %s\n", ::dlerror());
            std::abort();
        }
        return h;
    }();
    return real;
}

// The slot of `name` (names are the string literals below), taken on its
// first call.
Slot& SlotOf(const char* name, bool take) {
    for (Slot& slot : gSlots) {
        const char* held = slot.name.load();
        if (held == nullptr && take && slot.name.compare_exchange_strong(held, name))
            return slot;
        if (held && std::strcmp(held, name) == 0)
            return slot;
    }
    static Slot none;
    return none;
}

// Counts a call of the named entry point and gives the real one.
template <class Fn>
Fn Count(const char* name) {
    ++SlotOf(name, true).calls;
    return reinterpret_cast<Fn>(::dlsym(Real(), name));
}

} // namespace

#define SONIVUE_FORWARD(type, name, params, args)                                                  \
    type name params {                                                                             \
        return Count<name##_fn>(#name) args;                                                       \
    }

extern "C" {

// Calls of the named entry point since the last reset.
__attribute__((visibility("default"))) int zorive_counting_calls(const char* name) {
    return SlotOf(name, false).calls.load();
}

// The frame last passed to mpeg_SetPosition.
__attribute__((visibility("default"))) int32_t zorive_counting_last_position() {
    return gLastPosition.load();
}

__attribute__((visibility("default"))) void zorive_counting_reset() {
    for (Slot& slot : gSlots)
        slot.calls = 0;
    gLastPosition = -1;
}

SONIVUE_FORWARD(TMpegHandle, mpeg_Init, (int32_t * s, TMpegCallback c, void* u), (s, c, u))
SONIVUE_FORWARD(void, mpeg_Done, (TMpegHandle * h), (h))
SONIVUE_FORWARD(int32_t, mpeg_SetDecodeCallback, (TMpegHandle h, TMpegDecodeCallback c, void* u),
                (h, c, u))
SONIVUE_FORWARD(int32_t, mpeg_Clear, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_SetTrailingHeader, (TMpegHandle h, int32_t v), (h, v))
SONIVUE_FORWARD(int32_t, mpeg_SetFileOffset, (TMpegHandle h, int64_t v), (h, v))
SONIVUE_FORWARD(int32_t, mpeg_SetExactPosition, (TMpegHandle h, int32_t v), (h, v))
SONIVUE_FORWARD(int32_t, mpeg_SetFileName, (TMpegHandle h, const char* n), (h, n))
SONIVUE_FORWARD(int32_t, mpeg_GetFileName, (TMpegHandle h, char* b, int32_t n), (h, b, n))
SONIVUE_FORWARD(int32_t, mpeg_GetEmpty, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_GetFileInfo, (TMpegHandle h, TMpegInfo* i), (h, i))
SONIVUE_FORWARD(int32_t, mpeg_SetChannelMode, (TMpegHandle h, int32_t m), (h, m))
SONIVUE_FORWARD(int32_t, mpeg_GetChannelMode, (TMpegHandle h, int32_t* m), (h, m))
SONIVUE_FORWARD(int32_t, mpeg_GetPosition, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_OpenFile, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_CloseFile, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_ResetFile, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_ReadDataBytes, (TMpegHandle h, void* b, int32_t n), (h, b, n))
SONIVUE_FORWARD(int32_t, mpeg_GetDone, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_ScanFile, (TMpegHandle h), (h))
SONIVUE_FORWARD(int32_t, mpeg_GetErrorText, (int32_t c, char* b, int32_t n), (c, b, n))

int32_t mpeg_SetPosition(TMpegHandle h, int32_t frame) {
    gLastPosition = frame;
    return Count<mpeg_SetPosition_fn>("mpeg_SetPosition")(h, frame);
}

} // extern "C"
