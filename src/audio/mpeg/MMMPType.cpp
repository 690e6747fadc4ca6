/*
 * Loads the decoder library at most once per process and hands out its table of function pointers.
 * LoadMpegDecoder fills one shared record under a lock and publishes it through an atomic flag.
 * MpegDecoder returns the table without testing that flag, so a successful load has to come first;
 * the handle deleter depends on the same order.
 */
#include "audio/mpeg/MMMPType.h"

#include "platform/DynLib.h"
#include "platform/MessageBox.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace {

// The library state of the process. The library is freed when the process
// ends (this object's destructor).
struct MpegLibrary {
    std::mutex Lock;                       // serialises loading
    std::unique_ptr<platform::DynLib> Lib; // under Lock; kept until the process ends
    TMpegDecoderProcs Procs;               // written under Lock before Loaded is set
    std::atomic<bool> Loaded{false};       // set once, after Procs
};

// A function-local static is built on first use, and the language makes that safe between threads.
MpegLibrary& Library() {
    static MpegLibrary library;
    return library;
}

// Looks every entry point up; false when one is missing.
bool LookUp(const platform::DynLib& lib, TMpegDecoderProcs& p) {
    bool complete = true;
    // The cast takes its type from the field being filled. A missing symbol only clears the flag,
    // so the remaining names are still looked up.
    auto find = [&](auto& proc, const char* name) {
        proc = reinterpret_cast<std::remove_reference_t<decltype(proc)>>(lib.symbol(name));
        complete = complete && proc != nullptr;
    };
#define SONIVUE_MPEG_PROC(name) find(p.name, #name)
    SONIVUE_MPEG_PROC(mpeg_Init);
    SONIVUE_MPEG_PROC(mpeg_Done);
    SONIVUE_MPEG_PROC(mpeg_SetDecodeCallback);
    SONIVUE_MPEG_PROC(mpeg_Clear);
    SONIVUE_MPEG_PROC(mpeg_SetTrailingHeader);
    SONIVUE_MPEG_PROC(mpeg_SetFileOffset);
    SONIVUE_MPEG_PROC(mpeg_SetExactPosition);
    SONIVUE_MPEG_PROC(mpeg_SetFileName);
    SONIVUE_MPEG_PROC(mpeg_GetFileName);
    SONIVUE_MPEG_PROC(mpeg_GetEmpty);
    SONIVUE_MPEG_PROC(mpeg_GetFileInfo);
    SONIVUE_MPEG_PROC(mpeg_SetChannelMode);
    SONIVUE_MPEG_PROC(mpeg_GetChannelMode);
    SONIVUE_MPEG_PROC(mpeg_SetPosition);
    SONIVUE_MPEG_PROC(mpeg_GetPosition);
    SONIVUE_MPEG_PROC(mpeg_OpenFile);
    SONIVUE_MPEG_PROC(mpeg_CloseFile);
    SONIVUE_MPEG_PROC(mpeg_ResetFile);
    SONIVUE_MPEG_PROC(mpeg_ReadDataBytes);
    SONIVUE_MPEG_PROC(mpeg_GetDone);
    SONIVUE_MPEG_PROC(mpeg_ScanFile);
    SONIVUE_MPEG_PROC(mpeg_GetErrorText);
#undef SONIVUE_MPEG_PROC
    return complete;
}

} // namespace

bool LoadMpegDecoder() {
    MpegLibrary& library = Library();
    if (library.Loaded.load(std::memory_order_acquire))
        return true;
    {
        std::lock_guard lock(library.Lock);
        // Another thread may have finished loading while this one waited for the lock.
        if (library.Loaded.load(std::memory_order_acquire))
            return true;
        // Library and table stay local until every symbol is found, so a failed attempt leaves the
        // shared record untouched and a later call can retry.
        std::unique_ptr<platform::DynLib> lib = platform::DynLib::Load(kMpegDecoderLibrary);
        TMpegDecoderProcs procs;
        if (lib && LookUp(*lib, procs)) {
            library.Lib = std::move(lib);
            library.Procs = procs;
            // Pairs with the acquire loads above: a thread that sees true also sees the finished
            // Procs.
            library.Loaded.store(true, std::memory_order_release);
            return true;
        }
    }
    platform::ShowError(std::string("Unable to load ") + kMpegDecoderLibrary);
    return false;
}

const TMpegDecoderProcs& MpegDecoder() {
    return Library().Procs;
}

void TMpegHandleDeleter::operator()(TMpegDecoder* Handle) const noexcept {
    TMpegHandle handle = Handle;
    MpegDecoder().mpeg_Done(&handle);
}
