#pragma once
// The MPEG decoder library as the audio components see it: its enumerations,
// its information record, and its 22 entry points, looked up once the
// library is loaded.
//
// The library, libzorive32.so, is loaded at run time on first need: from the
// program folder first, then through the library search path. A load that
// fails tells the user in an error box and is tried again, with the box
// again, at the next need; a load that succeeded holds until the process
// ends, when the library is freed.
//
// Thread: any. Loading is serialised; the entry points do not change once
// LoadMpegDecoder has returned true, so they may be read from any thread.

// TMpegVersion, TSampleMode, TChannelMode, TMpegInfo, the handle, callback
// and entry-point types, the error codes.
#include "abi/zorive32.h"

#include <cstdint>
#include <memory>

// The library's own file name on this platform.
inline constexpr const char kMpegDecoderLibrary[] = "libzorive32.so";

// The most PCM one frame decodes to: 1152 stereo 16-bit sample frames.
inline constexpr int32_t kMpegMaxFrameBytes = 1152 * 2 * 2;

// The entry points, in the order they are looked up.
struct TMpegDecoderProcs {
    mpeg_Init_fn mpeg_Init = nullptr;
    mpeg_Done_fn mpeg_Done = nullptr;
    mpeg_SetDecodeCallback_fn mpeg_SetDecodeCallback = nullptr;
    mpeg_Clear_fn mpeg_Clear = nullptr;
    mpeg_SetTrailingHeader_fn mpeg_SetTrailingHeader = nullptr;
    mpeg_SetFileOffset_fn mpeg_SetFileOffset = nullptr;
    mpeg_SetExactPosition_fn mpeg_SetExactPosition = nullptr;
    mpeg_SetFileName_fn mpeg_SetFileName = nullptr;
    mpeg_GetFileName_fn mpeg_GetFileName = nullptr;
    mpeg_GetEmpty_fn mpeg_GetEmpty = nullptr;
    mpeg_GetFileInfo_fn mpeg_GetFileInfo = nullptr;
    mpeg_SetChannelMode_fn mpeg_SetChannelMode = nullptr;
    mpeg_GetChannelMode_fn mpeg_GetChannelMode = nullptr;
    mpeg_SetPosition_fn mpeg_SetPosition = nullptr;
    mpeg_GetPosition_fn mpeg_GetPosition = nullptr;
    mpeg_OpenFile_fn mpeg_OpenFile = nullptr;
    mpeg_CloseFile_fn mpeg_CloseFile = nullptr;
    mpeg_ResetFile_fn mpeg_ResetFile = nullptr;
    mpeg_ReadDataBytes_fn mpeg_ReadDataBytes = nullptr;
    mpeg_GetDone_fn mpeg_GetDone = nullptr;
    mpeg_ScanFile_fn mpeg_ScanFile = nullptr;
    mpeg_GetErrorText_fn mpeg_GetErrorText = nullptr;
};

// True once the library is loaded; loads it on the first call that can.
// A library that cannot be loaded, or lacks one of the 22 entry points, is
// not taken: the error box "Unable to load libzorive32.so" (an error box
// with OK, through platform::Messages()) is shown and the result is false,
// at every call until a load succeeds. The box is shown outside the loading
// lock.
bool LoadMpegDecoder();

// The entry points; every one is set once LoadMpegDecoder has returned true.
const TMpegDecoderProcs& MpegDecoder();

// A decoder instance, released with mpeg_Done.
struct TMpegHandleDeleter {
    void operator()(TMpegDecoder* Handle) const noexcept;
};
using TMpegHandlePtr = std::unique_ptr<TMpegDecoder, TMpegHandleDeleter>;
