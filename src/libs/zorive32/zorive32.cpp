// The entry points of libzorive32: C on the outside, TMpegDecoder inside.
// No exception leaves an entry point; a handle is looked up among the live
// instances before it is used, so a released or made-up handle is refused.

#include "abi/zorive32.h"
#include "Instance.h"

#include <cstdio>
#include <cstring>
#include <mpg123.h>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

std::mutex& LiveMutex() {
    static std::mutex m;
    return m;
}

std::unordered_set<const TMpegDecoder*>& Live() {
    static std::unordered_set<const TMpegDecoder*> live; // freed with the library when unloaded
    return live;
}

// Compares the address with those in the set and does not read through it, so a stale or invented
// pointer simply isn't found. Null gives null.
TMpegDecoder* Find(TMpegHandle handle) {
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> lock(LiveMutex());
    return Live().count(handle) ? handle : nullptr;
}

// Runs f on the instance of `handle`; exceptions become error codes.
template <typename F>
int32_t With(TMpegHandle handle, F&& f) {
    // The result of `f` goes back unchanged, so an entry point may return a count, a position or a
    // yes/no through here as well as a code. Entry points that touch an instance and may throw
    // belong in here: an exception must not cross the C boundary.
    TMpegDecoder* d = Find(handle);
    if (!d)
        return ZORIVE_ERR_INVALID_HANDLE;
    try {
        return f(*d);
    } catch (const std::bad_alloc&) {
        return ZORIVE_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return ZORIVE_ERR_DECODER;
    }
}

// Passes a byte count that must not be negative.
int32_t SetBytes(TMpegHandle handle, int64_t bytes, void (TMpegDecoder::*set)(uint64_t)) {
    return With(handle, [&](TMpegDecoder& d) {
        // Must come before the cast: -1 turned into uint64_t would be 18446744073709551615, a huge
        // count instead of an error.
        if (bytes < 0)
            return ZORIVE_ERR_INVALID_ARGUMENT;
        (d.*set)(uint64_t(bytes));
        return ZORIVE_OK;
    });
}

// Returns a literal, so callers need not free or copy it. Null marks a code without a text of its
// own; mpeg_GetErrorText then writes the number. A new error code needs its case here.
const char* TextOf(int32_t code) {
    switch (code) {
    case ZORIVE_OK:
        return "No error";
    case ZORIVE_ERR_INVALID_HANDLE:
        return "Invalid decoder handle";
    case ZORIVE_ERR_INVALID_ARGUMENT:
        return "Invalid argument";
    case ZORIVE_ERR_OUT_OF_MEMORY:
        return "Out of memory";
    case ZORIVE_ERR_FILE_NOT_FOUND:
        return "File not found";
    case ZORIVE_ERR_ACCESS_DENIED:
        return "Access to the file denied";
    case ZORIVE_ERR_NOT_REGULAR_FILE:
        return "Not a regular file";
    case ZORIVE_ERR_OPEN:
        return "Cannot open the file";
    case ZORIVE_ERR_READ:
        return "Error reading the file";
    case ZORIVE_ERR_NO_MPEG_AUDIO:
        return "No MPEG audio found in the file";
    case ZORIVE_ERR_WAVE_NOT_MPEG:
        return "The wave file holds no MPEG audio";
    case ZORIVE_ERR_NO_STREAM:
        return "No MPEG audio stream attached";
    case ZORIVE_ERR_FILE_NOT_OPEN:
        return "The file is not open for reading";
    case ZORIVE_ERR_POSITION:
        return "Frame position out of range";
    case ZORIVE_ERR_BUFFER_TOO_SMALL:
        return "Buffer too small";
    case ZORIVE_ERR_DECODER:
        return "MPEG decoder failure";
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

// Returns the new handle, or null on failure, with the reason in `status`; a caller that doesn't
// want the reason passes null for it.
ZORIVE32_API TMpegHandle mpeg_Init(int32_t* status, TMpegCallback callback, void* user) {
    static std::once_flag once;
    static bool ready = false;
    // mpg123_init runs once for the library, and threads arriving meanwhile wait for it. Its
    // outcome stays in `ready`: after a failure every later call gets ZORIVE_ERR_DECODER without
    // another try.
    std::call_once(once, [] { ready = mpg123_init() == MPG123_OK; });
    int32_t result = ZORIVE_OK;
    TMpegDecoder* d = nullptr;
    if (!ready) {
        result = ZORIVE_ERR_DECODER;
    } else {
        try {
            d = new TMpegDecoder(callback, user);
            std::lock_guard<std::mutex> lock(LiveMutex());
            // Only from here on does Find accept the handle, so the instance is fully built before
            // another call can reach it.
            Live().insert(d);
        } catch (...) {
            // If the constructor threw, `d` is still null and this does nothing; if the insert
            // threw, the instance is in no set and must be freed here.
            delete d;
            d = nullptr;
            result = ZORIVE_ERR_OUT_OF_MEMORY;
        }
    }
    if (status)
        *status = result;
    return d;
}

// Takes the address of the caller's handle so that it can be set to null, even when the handle was
// unknown.
ZORIVE32_API void mpeg_Done(TMpegHandle* handle) {
    if (!handle || !*handle)
        return;
    TMpegDecoder* d = nullptr;
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        // The erase decides who deletes: of two calls with copies of one handle, just the one that
        // removes it gets a pointer, the other deletes null. The delete comes after the lock is
        // released, so closing a decoder does not hold up lookups of other handles.
        if (Live().erase(*handle))
            d = *handle;
    }
    *handle = nullptr;
    delete d;
}

ZORIVE32_API int32_t mpeg_SetDecodeCallback(TMpegHandle handle, TMpegDecodeCallback callback,
                                            void* user) {
    return With(handle, [&](TMpegDecoder& d) {
        d.setDecodeCallback(callback, user);
        return ZORIVE_OK;
    });
}

ZORIVE32_API int32_t mpeg_Clear(TMpegHandle handle) {
    return With(handle, [](TMpegDecoder& d) {
        d.clear();
        return ZORIVE_OK;
    });
}

ZORIVE32_API int32_t mpeg_SetTrailingHeader(TMpegHandle handle, int32_t value) {
    return SetBytes(handle, value, &TMpegDecoder::setTrailingBytes);
}

ZORIVE32_API int32_t mpeg_SetFileOffset(TMpegHandle handle, int64_t offset) {
    return SetBytes(handle, offset, &TMpegDecoder::setFileOffset);
}

ZORIVE32_API int32_t mpeg_SetExactPosition(TMpegHandle handle, int32_t exact) {
    return With(handle, [&](TMpegDecoder& d) {
        // Just the low byte counts as the flag: 1 and 255 switch it on, 0 and 256 switch it off.
        d.setExact((exact & 0xFF) != 0);
        return ZORIVE_OK;
    });
}

ZORIVE32_API int32_t mpeg_SetFileName(TMpegHandle handle, const char* name) {
    return With(handle, [&](TMpegDecoder& d) { return d.setFileName(name); });
}

ZORIVE32_API int32_t mpeg_GetFileName(TMpegHandle handle, char* buffer, int32_t size) {
    return With(handle, [&](TMpegDecoder& d) {
        if (!buffer || size <= 0)
            return ZORIVE_ERR_INVALID_ARGUMENT;
        const std::string& name = d.fileName();
        // The terminating zero needs room too: a name of 5 bytes needs a size of 6. A name that
        // doesn't fit is not cut, since a shortened path would name another file; the buffer gets
        // an empty string instead.
        if (name.size() >= size_t(size)) {
            buffer[0] = '\0';
            return ZORIVE_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return ZORIVE_OK;
    });
}

ZORIVE32_API int32_t mpeg_GetEmpty(TMpegHandle handle) {
    // A yes/no has no room for an error code, so an unknown handle counts as empty.
    TMpegDecoder* d = Find(handle);
    return !d || d->empty() ? 1 : 0;
}

ZORIVE32_API int32_t mpeg_GetFileInfo(TMpegHandle handle, TMpegInfo* info) {
    return With(handle, [&](TMpegDecoder& d) {
        if (!info)
            return ZORIVE_ERR_INVALID_ARGUMENT;
        return d.info(info);
    });
}

ZORIVE32_API int32_t mpeg_SetChannelMode(TMpegHandle handle, int32_t mode) {
    // The mode is taken from the low byte, so 257 arrives as 1 and -1 as 255; setChannelMode
    // judges the rest.
    return With(handle, [&](TMpegDecoder& d) { return d.setChannelMode(mode & 0xFF); });
}

ZORIVE32_API int32_t mpeg_GetChannelMode(TMpegHandle handle, int32_t* mode) {
    return With(handle, [&](TMpegDecoder& d) {
        if (!mode)
            return ZORIVE_ERR_INVALID_ARGUMENT;
        *mode = d.channelMode();
        return ZORIVE_OK;
    });
}

ZORIVE32_API int32_t mpeg_SetPosition(TMpegHandle handle, int32_t frame) {
    return With(handle, [&](TMpegDecoder& d) { return d.setPosition(frame); });
}

ZORIVE32_API int32_t mpeg_GetPosition(TMpegHandle handle) {
    return With(handle, [](TMpegDecoder& d) {
        // The position is 64 bits wide inside but 32 in the interface; a larger one is held at
        // INT32_MAX instead of wrapping.
        const int64_t p = d.position();
        return p > INT32_MAX ? INT32_MAX : int32_t(p);
    });
}

ZORIVE32_API int32_t mpeg_OpenFile(TMpegHandle handle) {
    return With(handle, [](TMpegDecoder& d) { return d.open(); });
}

ZORIVE32_API int32_t mpeg_CloseFile(TMpegHandle handle) {
    return With(handle, [](TMpegDecoder& d) {
        d.close();
        return ZORIVE_OK;
    });
}

ZORIVE32_API int32_t mpeg_ResetFile(TMpegHandle handle) {
    return With(handle, [](TMpegDecoder& d) {
        // Checked first so that a decoder without a stream reports just that, whatever setPosition
        // would answer for frame 0.
        if (d.empty())
            return ZORIVE_ERR_NO_STREAM;
        return d.setPosition(0);
    });
}

ZORIVE32_API int32_t mpeg_ReadDataBytes(TMpegHandle handle, void* buffer, int32_t count) {
    return With(handle, [&](TMpegDecoder& d) { return d.read(buffer, count); });
}

ZORIVE32_API int32_t mpeg_GetDone(TMpegHandle handle) {
    // An unknown handle is at its end, so that no loop waits on it.
    const int32_t r = With(handle, [](TMpegDecoder& d) { return d.done() ? 1 : 0; });
    // Any result but 0 means done, which covers the error codes of With, including those for an
    // exception in done().
    return r == 0 ? 0 : 1;
}

ZORIVE32_API int32_t mpeg_ScanFile(TMpegHandle handle) {
    return With(handle, [](TMpegDecoder& d) { return d.scan(); });
}

ZORIVE32_API int32_t mpeg_GetErrorText(int32_t code, char* buffer, int32_t size) {
    if (!buffer || size <= 0)
        return ZORIVE_ERR_INVALID_ARGUMENT;
    // Large enough for the longest case: 22 characters of text, up to 11 for the number and the
    // terminating zero make 34.
    char unknown[48];
    const char* text = TextOf(code);
    if (!text) {
        std::snprintf(unknown, sizeof unknown, "Unknown decoder error %d", int(code));
        text = unknown;
    }
    // Unlike a file name, a text too long for the buffer is cut to size - 1 characters and
    // terminated, and the call still succeeds.
    std::snprintf(buffer, size_t(size), "%s", text);
    return ZORIVE_OK;
}

} // extern "C"
