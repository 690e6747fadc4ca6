/*
 * Decodes MPEG audio held in a string, which libmpg123 reads through two callbacks working on a
 * shared position. The decoder first narrows the output formats, then takes one frame at a time
 * and notes where each ends. A failed open gives an empty result; a later error keeps the frames
 * decoded before it.
 */
#include "support/Reference.h"

#include <cstring>
#include <memory>
#include <mpg123.h>
#include <stdexcept>

namespace {

struct Memory {
    const std::string* bytes;
    size_t pos = 0;
};

mpg123_ssize_t ReadMemory(void* h, void* dst, size_t n) {
    auto* m = static_cast<Memory*>(h);
    // The position never exceeds the size, so this cannot wrap; at the end it gives 0, which means
    // end of file.
    const size_t take = std::min(n, m->bytes->size() - m->pos);
    std::memcpy(dst, m->bytes->data() + m->pos, take);
    m->pos += take;
    return mpg123_ssize_t(take);
}

off_t SeekMemory(void* h, off_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    const off_t base = whence == SEEK_CUR   ? off_t(m->pos)
                       : whence == SEEK_END ? off_t(m->bytes->size())
                                            : 0;
    const off_t to = base + offset;
    if (to < 0)
        return -1;
    m->pos = std::min(size_t(to), m->bytes->size());
    return off_t(m->pos);
}

struct Delete {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

} // namespace

ReferenceDecode DecodeWithLibmpg123(const std::string& bytes) {
    mpg123_init();
    int err = 0;
    std::unique_ptr<mpg123_handle, Delete> mh(mpg123_new(nullptr, &err));
    if (!mh)
        throw std::runtime_error("mpg123_new failed");
    mpg123_param(mh.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted formats so that only signed 16-bit remains, as the cast to int16_t below
    // requires.
    mpg123_format_none(mh.get());
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    Memory memory{&bytes};
    mpg123_replace_reader_handle(mh.get(), ReadMemory, SeekMemory, nullptr);
    ReferenceDecode out;
    if (mpg123_open_handle(mh.get(), &memory) != MPG123_OK)
        return out;
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t n = 0;
        const int r = mpg123_decode_frame(mh.get(), &num, &audio, &n);
        // Reported before the first audio, so the channel count is set before it divides.
        if (r == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(mh.get(), &out.rate, &out.channels, &enc);
            continue;
        }
        if (r != MPG123_OK)
            break;
        // Frames without output are not counted, which keeps `frames` equal to the size of
        // frameEnds.
        if (n == 0)
            continue;
        const auto* s = reinterpret_cast<const int16_t*>(audio);
        // n is in bytes: 4608 bytes of stereo are 2304 values, or 1152 sample frames.
        out.pcm.insert(out.pcm.end(), s, s + n / 2);
        out.frameEnds.push_back(out.pcm.size() / size_t(out.channels));
        ++out.frames;
    }
    return out;
}
