/*
 * Binds the decoder library at run time and wraps one of its instances for a test. The first call
 * of Api() runs Load(), which looks up each name of EntryPointNames() and copies the addresses
 * into the function table. Decoder makes its calls through that table, from Init in the
 * constructor to Done in the destructor.
 */
#include "support/ZoriveApi.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdexcept>

const std::vector<std::string>& EntryPointNames() {
    // The order must match the members of ZoriveApi: two names swapped would still load, but calls
    // would go through the wrong function type.
    static const std::vector<std::string> names = {"mpeg_Init",
                                                   "mpeg_Done",
                                                   "mpeg_SetDecodeCallback",
                                                   "mpeg_Clear",
                                                   "mpeg_SetTrailingHeader",
                                                   "mpeg_SetFileOffset",
                                                   "mpeg_SetExactPosition",
                                                   "mpeg_SetFileName",
                                                   "mpeg_GetFileName",
                                                   "mpeg_GetEmpty",
                                                   "mpeg_GetFileInfo",
                                                   "mpeg_SetChannelMode",
                                                   "mpeg_GetChannelMode",
                                                   "mpeg_SetPosition",
                                                   "mpeg_GetPosition",
                                                   "mpeg_OpenFile",
                                                   "mpeg_CloseFile",
                                                   "mpeg_ResetFile",
                                                   "mpeg_ReadDataBytes",
                                                   "mpeg_GetDone",
                                                   "mpeg_ScanFile",
                                                   "mpeg_GetErrorText"};
    return names;
}

std::string LibraryPath() {
    return std::string(SONIVUE_BIN_DIR) + "/libzorive32.so";
}

namespace {

ZoriveApi Load() {
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* lib = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        throw std::runtime_error(std::string("cannot load libzorive32.so: ") + ::dlerror());
    std::vector<void*> found;
    for (const std::string& name : EntryPointNames()) {
        void* p = ::dlsym(lib, name.c_str());
        if (!p)
            throw std::runtime_error("libzorive32.so lacks " + name);
        found.push_back(p);
    }
    // The table's members follow the lookup order.
    static_assert(sizeof(ZoriveApi) == 22 * sizeof(void*));
    // Copying the bytes fills all the function pointers without a cast for each. A new entry point
    // needs its name and its member at the same place, and the 22 above raised.
    ZoriveApi api{};
    std::memcpy(static_cast<void*>(&api), found.data(), sizeof api);
    return api; // stays loaded to the end of the process
}

} // namespace

const ZoriveApi& Api() {
    // If Load() throws, the table stays uninitialised and the next call tries again.
    static const ZoriveApi api = Load();
    return api;
}

Decoder::Decoder(TMpegCallback callback, void* user) {
    int32_t status = -1;
    h_ = Api().Init(&status, callback, user);
    EXPECT_EQ(status, ZORIVE_OK);
    EXPECT_NE(h_, nullptr);
}

Decoder::~Decoder() {
    Api().Done(&h_);
}

TMpegInfo Decoder::info() const {
    TMpegInfo i{};
    Api().GetFileInfo(h_, &i);
    return i;
}

std::string Decoder::readAll(int chunk) const {
    std::string pcm, buffer(size_t(chunk), '\0');
    for (;;) {
        // A short read does not end the loop; only zero or a negative code does. With 10000 bytes
        // and full reads of 4608, the calls give 4608, 4608, 784 and 0. A negative code fails the
        // test, yet the PCM read so far is returned.
        const int32_t n = Api().ReadDataBytes(h_, buffer.data(), chunk);
        if (n <= 0) {
            EXPECT_EQ(n, 0) << errorText(n);
            return pcm;
        }
        pcm.append(buffer.data(), size_t(n));
    }
}

std::string Decoder::errorText(int32_t code) const {
    char text[256];
    return Api().GetErrorText(code, text, sizeof text) == 0 ? text : "?";
}
