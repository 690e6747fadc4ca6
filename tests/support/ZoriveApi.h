#pragma once
// libzorive32.so as the program meets it: loaded from the build's bin/ with
// dlopen and its entry points looked up by name.

#include "abi/zorive32.h"

#include <string>
#include <vector>

struct ZoriveApi {
    mpeg_Init_fn Init;
    mpeg_Done_fn Done;
    mpeg_SetDecodeCallback_fn SetDecodeCallback;
    mpeg_Clear_fn Clear;
    mpeg_SetTrailingHeader_fn SetTrailingHeader;
    mpeg_SetFileOffset_fn SetFileOffset;
    mpeg_SetExactPosition_fn SetExactPosition;
    mpeg_SetFileName_fn SetFileName;
    mpeg_GetFileName_fn GetFileName;
    mpeg_GetEmpty_fn GetEmpty;
    mpeg_GetFileInfo_fn GetFileInfo;
    mpeg_SetChannelMode_fn SetChannelMode;
    mpeg_GetChannelMode_fn GetChannelMode;
    mpeg_SetPosition_fn SetPosition;
    mpeg_GetPosition_fn GetPosition;
    mpeg_OpenFile_fn OpenFile;
    mpeg_CloseFile_fn CloseFile;
    mpeg_ResetFile_fn ResetFile;
    mpeg_ReadDataBytes_fn ReadDataBytes;
    mpeg_GetDone_fn GetDone;
    mpeg_ScanFile_fn ScanFile;
    mpeg_GetErrorText_fn GetErrorText;
};

// The 22 entry point names in the order they are looked up.
const std::vector<std::string>& EntryPointNames();
// The library's full path.
std::string LibraryPath();
// The loaded library (loaded once; fails the test when it cannot be).
const ZoriveApi& Api();

// An instance for one test, released at its end.
class Decoder {
public:
    explicit Decoder(TMpegCallback callback = nullptr, void* user = nullptr);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    TMpegHandle h() const { return h_; }

    TMpegInfo info() const;
    // Reads until the end in requests of `chunk` bytes.
    std::string readAll(int chunk = 4608) const;
    std::string errorText(int32_t code) const;

private:
    TMpegHandle h_ = nullptr;
};
