/*
 * Builds deliberately broken copies of wave and MPEG audio files, together with small valid files
 * to start from and awkward directory entries and file names. RiffChunks and MpegFrames first
 * locate the structure of the input; WaveVariants and MpegVariants then copy the whole input for
 * each change, alter one aspect and append the named result to a list. The randomness comes from a
 * generator seeded per call, so the order of the draws is part of the result: inserting one
 * changes the later random bytes and offsets. The byte helpers tolerate short input, because the
 * input may itself be cut or carry false sizes.
 */
#include "BadInput.h"

#include "support/Riff.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace badinput {

namespace {

// Overwrites in place and never grows the string. A field that does not fit completely is left
// alone, so the caller then gets its bytes back unchanged.
void Put16(std::string& b, size_t at, uint16_t v) {
    if (at + 2 <= b.size())
        b.replace(at, 2, riff::U16(v));
}

void Put32(std::string& b, size_t at, uint32_t v) {
    if (at + 4 <= b.size())
        b.replace(at, 4, riff::U32(v));
}

// Takes one draw per byte and keeps its low 8 bits, so asking for n bytes advances the shared
// generator by n steps.
std::string Noise(std::mt19937& random, size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
        c = char(random());
    return s;
}

// A chunk's bytes with its pad, as far as the file holds them.
std::string ChunkBytes(const std::string& b, const ChunkAt& c) {
    // RIFF pads odd-sized data to an even length without counting the pad in the size: a declared
    // size of 5 takes 8 + 5 + 1 = 14 bytes. The sum is made in size_t so that a size near
    // 0xFFFFFFFF does not wrap where size_t has 64 bits.
    const size_t n = 8 + size_t(c.size) + (c.size & 1);
    return b.substr(c.offset, std::min(n, b.size() - c.offset));
}

// The first match wins. The pointer refers into the caller's vector, so it holds only while that
// vector lives unchanged.
const ChunkAt* Find(const std::vector<ChunkAt>& chunks, const char* id) {
    for (const ChunkAt& c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The file with the RIFF size made right again after its body changed.
std::string Resized(std::string b) {
    // The RIFF size counts everything after the id and the size field itself, hence the 8. Input
    // too short to hold both fields is returned as it came.
    if (b.size() >= 8)
        Put32(b, 4, uint32_t(b.size() - 8));
    return b;
}

// A frame header's length in bytes, 0 when it is no frame header.
size_t FrameLength(const std::string& b, size_t at) {
    if (at + 4 > b.size())
        return 0;
    // Each byte goes through uint8_t first; a plain char of 0x80 or more may be negative, and its
    // sign bits would spill over the other bytes.
    const uint32_t h = uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
                       uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
    // The top 11 bits of a frame header must all be set.
    if ((h >> 21) != 0x7FF)
        return 0;
    const unsigned version = (h >> 19) & 3; // 0 = 2.5, 2 = 2, 3 = 1
    const unsigned layer = (h >> 17) & 3;   // 3 = I, 2 = II, 1 = III
    const unsigned rateIndex = (h >> 12) & 15;
    const unsigned srIndex = (h >> 10) & 3;
    const unsigned pad = (h >> 9) & 1;
    // Reserved values end here, before they can index the tables. Bitrate index 0, the free
    // format, is refused too, since its header does not give a length.
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
        return 0;
    static const unsigned kRates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static const unsigned kSampleRates[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const unsigned row = v1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const unsigned kbps = kRates[row][rateIndex];
    // MPEG-2 halves the MPEG-1 sample rates and 2.5 quarters them: index 0 gives 44100, 22050 or
    // 11025.
    const unsigned sr = kSampleRates[srIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3)
        return (12 * kbps * 1000 / sr + pad) * 4;
    // Layer III below MPEG-1 holds 576 samples a frame instead of 1152, hence 72 in place of 144.
    // At 64 kbit/s and 22050 Hz that is 208 bytes without the pad.
    if (layer == 1 && !v1)
        return 72 * kbps * 1000 / sr + pad;
    return 144 * kbps * 1000 / sr + pad;
}

// The length of an ID3v2 tag at the start, 0 without one.
size_t Id3Length(const std::string& b) {
    if (b.size() < 10 || b.compare(0, 3, "ID3") != 0)
        return 0;
    // The size is stored as four bytes of 7 bits each, high byte first: 00 00 01 48 is 1 * 128 +
    // 72 = 200. It excludes the 10-byte header and the optional 10-byte footer, which the flag
    // 0x10 announces. The result is only what the tag declares and may exceed the file, so callers
    // have to bound it.
    size_t n = 0;
    for (int i = 6; i < 10; ++i)
        n = (n << 7) | (uint8_t(b[size_t(i)]) & 0x7F);
    return 10 + n + ((uint8_t(b[5]) & 0x10) ? 10 : 0);
}

std::string Id3Header(uint32_t size, bool syncSafe = true) {
    std::string h = "ID3\x03";
    // The zero bytes are appended singly because a literal converted to std::string ends at its
    // first NUL.
    h += '\0';
    h += '\0';
    // Writes 7 bits per byte, so sizes need to stay below 2^28; higher bits are lost. Without
    // syncSafe the size is ignored and all four bytes become 0xFF, whose top bit a valid size
    // never sets.
    for (int shift = 21; shift >= 0; shift -= 7)
        h += char(syncSafe ? (size >> shift) & 0x7F : 0xFF);
    return h;
}

} // namespace

std::vector<ChunkAt> RiffChunks(const std::string& b) {
    std::vector<ChunkAt> chunks;
    // The first chunk follows the 12 bytes of RIFF id, size and form type, which are not checked
    // here. A chunk whose header fits is listed even when its data runs past the end, so offset +
    // 8 is within the file but offset + 8 + size need not be.
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = riff::Le32(b, at + 4);
        chunks.push_back({at, b.substr(at, 4), size});
        at += 8 + size_t(size) + (size & 1);
    }
    return chunks;
}

std::vector<size_t> MpegFrames(const std::string& b, size_t limit) {
    std::vector<size_t> frames;
    // The search for a first header covers at most 64 KiB after the tag, and one plausible header
    // is enough to start.
    size_t at = Id3Length(b);
    // The first frame header, then frame after frame while the headers hold.
    while (at < b.size() && FrameLength(b, at) == 0 && at < Id3Length(b) + 64 * 1024)
        ++at;
    while (frames.size() < limit) {
        const size_t n = FrameLength(b, at);
        if (n == 0)
            break;
        // Only the header has to fit, so the last frame listed may be cut short. Callers must
        // bound its end by the file size.
        frames.push_back(at);
        at += n;
    }
    return frames;
}

std::vector<Variant> WaveVariants(const std::string& b, uint32_t seed, int randomCuts) {
    std::mt19937 random(seed);
    std::vector<Variant> out;
    const auto add = [&out](std::string name, std::string bytes) {
        out.push_back({std::move(name), std::move(bytes)});
    };
    const std::vector<ChunkAt> all = RiffChunks(b);
    // A file of thousands of chunks is rare; the first ones show the rules.
    const std::vector<ChunkAt> chunks(all.begin(), all.begin() + std::min<size_t>(all.size(), 8));

    // Cut short: in the RIFF header, at each chunk's header, size and data,
    // in its data, and at random offsets.
    std::set<size_t> cuts = {4, 8, 12};
    // A chunk at 12 with 16 bytes of data gives cuts at 16, 20, 28 and 36: after its id, after its
    // header, halfway through the data and at the data's end. The set drops duplicates and keeps
    // the variants in ascending order.
    for (const ChunkAt& c : chunks)
        for (size_t at :
             {c.offset + 4, c.offset + 8, c.offset + 8 + c.size / 2, c.offset + 8 + size_t(c.size)})
            cuts.insert(at);
    // Offsets fall in 1 to size - 1, so a cut is neither empty nor the whole file. A file of one
    // byte would make the divisor 0. Repeated offsets merge, so fewer than randomCuts new ones may
    // result.
    for (int i = 0; i < randomCuts && b.size() > 1; ++i)
        cuts.insert(1 + random() % (b.size() - 1));
    for (size_t at : cuts)
        if (at < b.size())
            add("cut at " + std::to_string(at), b.substr(0, at));

    // False sizes in the RIFF header and each chunk header.
    std::vector<std::pair<std::string, size_t>> sizeFields = {{"RIFF", 4}};
    for (const ChunkAt& c : chunks)
        sizeFields.push_back({c.id + "@" + std::to_string(c.offset), c.offset + 4});
    // Only the four size bytes change; the data stays where it was and the RIFF size is not
    // adjusted, so the declared layout contradicts the real one.
    for (const auto& [what, at] : sizeFields) {
        if (at + 4 > b.size())
            continue;
        const uint32_t size = riff::Le32(b, at);
        // The odd value always differs from the true one: 4000 becomes 4001 and 4001 becomes 4003.
        // For a file of 4044 bytes, the size beyond the file is 9088.
        const std::pair<const char*, uint32_t> values[] = {
            {"0", 0},
            {"odd", size % 2 ? size + 2 : size + 1},
            {"beyond the file", uint32_t(std::min<size_t>(b.size() * 2 + 1000, 0xFFFFFF00))},
            {"0xFFFFFFFF", 0xFFFFFFFF},
        };
        for (const auto& [name, value] : values) {
            std::string v = b;
            Put32(v, at, value);
            add(what + " size " + name, std::move(v));
        }
    }

    const ChunkAt* fmt = Find(chunks, "fmt ");
    // The search covers just the first 8 chunks. If data comes later it counts as absent, and the
    // reordered variants are skipped.
    const ChunkAt* data = Find(chunks, "data");
    // The 8 header bytes and the 16 bytes of the basic record must really be in the file, so that
    // each write from the table below lands.
    if (fmt && fmt->size >= 16 && fmt->offset + 24 <= b.size()) {
        const size_t f = fmt->offset + 8;
        const struct {
            const char* name;
            size_t field; // offset in the format record
            int width;
            uint32_t value;
        } fields[] = {
            {"channels 0", 2, 2, 0},
            {"channels 65535", 2, 2, 65535},
            {"rate 0", 4, 4, 0},
            {"rate 0xFFFFFFFF", 4, 4, 0xFFFFFFFF},
            {"average rate 0", 8, 4, 0},
            {"block align 0", 12, 2, 0},
            {"block align 65535", 12, 2, 65535},
            {"bits 0", 14, 2, 0},
            {"bits 7", 14, 2, 7},
            {"bits 65535", 14, 2, 65535},
            {"tag PCM", 0, 2, 1},
            {"tag ADPCM", 0, 2, 2},
            {"tag float", 0, 2, 3},
            {"tag A-law", 0, 2, 6},
            {"tag IMA ADPCM", 0, 2, 0x11},
            {"tag GSM", 0, 2, 0x31},
            {"tag MPEG", 0, 2, 0x50},
            {"tag MPEG Layer III", 0, 2, 0x55},
            {"tag extensible", 0, 2, 0xFFFE},
            {"tag unknown", 0, 2, 0x1234},
        };
        // One field changes at a time while the others keep their values. With fmt at offset 12
        // the record starts at 20, so the bits field is written at 34.
        for (const auto& field : fields) {
            std::string v = b;
            if (field.width == 2)
                Put16(v, f + field.field, uint16_t(field.value));
            else
                Put32(v, f + field.field, field.value);
            add(std::string("fmt ") + field.name, std::move(v));
        }
        // An extra size that reaches past the chunk.
        std::string v = b;
        // The extra size sits at offset 16 of the record and needs 18 bytes. A record of exactly
        // 18 then claims 100 extra bytes where none follow.
        if (fmt->size >= 18) {
            Put16(v, f + 16, uint16_t(std::min<uint32_t>(fmt->size - 18 + 100, 0xFFFF)));
        } else {
            // A shorter record has no such field, so two bytes are inserted and both the chunk
            // size and the RIFF size grow by 2. Only the extra size is then false.
            v.insert(f + 16, riff::U16(50));
            Put32(v, fmt->offset + 4, fmt->size + 2);
            v = Resized(std::move(v));
        }
        add("fmt extra size past the chunk", std::move(v));
        v = b;
        if (fmt->size >= 18)
            Put16(v, f + 16, 0xFFFF);
        add("fmt extra size 65535", std::move(v));
    }

    // Chunks out of order, missing or twice.
    const std::string head = b.substr(0, std::min<size_t>(12, b.size()));
    // The input is split so that head, before, fmtBytes, between, dataBytes and rest joined in
    // this order give it back. Each variant permutes, drops or repeats pieces, and Resized
    // corrects the RIFF size so that it does not hide the intended defect.
    if (fmt && data && fmt->offset < data->offset) {
        const std::string fmtBytes = ChunkBytes(b, *fmt);
        const std::string dataBytes = ChunkBytes(b, *data);
        // This subtraction cannot go below zero: the chunk walk reached data only by stepping over
        // the whole fmt chunk and its pad.
        std::string between =
            b.substr(fmt->offset + fmtBytes.size(), data->offset - fmt->offset - fmtBytes.size());
        const size_t tail = data->offset + dataBytes.size();
        const std::string rest = tail < b.size() ? b.substr(tail) : "";
        const std::string before = b.substr(12, fmt->offset - 12);
        add("data before fmt", Resized(head + before + dataBytes + between + fmtBytes + rest));
        add("no fmt", Resized(head + before + between + dataBytes + rest));
        add("no data", Resized(head + before + fmtBytes + between + rest));
        add("two fmt, the same",
            Resized(head + before + fmtBytes + fmtBytes + between + dataBytes + rest));
        add("two fmt, the second other",
            Resized(head + before + fmtBytes + riff::PcmFmt(11025_hz, 1_ch, 8_bit) + between +
                    dataBytes + rest));
        add("two fmt, the second broken",
            Resized(head + before + fmtBytes + riff::Chunk("fmt ", riff::Fmt16(1, 0, 0, 0, 0, 7)) +
                    between + dataBytes + rest));
        // LIST chunks with garbage inside, before the data.
        const std::string lists[] = {
            riff::Chunk("LIST", "INFO" + Noise(random, 61)),
            riff::Chunk("LIST", "INFO"),
            riff::Chunk("LIST", ""),
            riff::Chunk("LIST", "INFOINAM" + riff::U32(0xFFFFFFF0) + "abc"),
            riff::Chunk("LIST", "adtlnote" + riff::U32(3) + Noise(random, 9)),
            riff::RawChunk("LIST", 0xFFFFFFFF, "INFO" + Noise(random, 16)),
            riff::Chunk(std::string("\x01\xff\x00\x80", 4), Noise(random, 33)),
        };
        // Names are numbered by position in the array, so an entry added in the middle renames
        // those after it.
        int n = 0;
        for (const std::string& list : lists)
            add("garbage chunk " + std::to_string(n++),
                Resized(head + before + fmtBytes + between + list + dataBytes + rest));
    }

    // A few header bytes flipped at random.
    const size_t headerEnd = std::min<size_t>(b.size(), data ? data->offset + 8 : 64);
    // Positions stop at the end of the data chunk's header, leaving the audio alone, or at byte 64
    // without a data chunk. An empty file gets no such variants, as the remainder would divide by
    // 0.
    for (int i = 0; i < 4 && headerEnd > 0; ++i) {
        std::string v = b;
        // Up to three bytes change, as draws may hit the same position or the same value. The
        // right side of the assignment is evaluated first in C++17, so the value is drawn before
        // the position.
        for (int k = 0; k < 3; ++k)
            v[random() % headerEnd] = char(random());
        add("flipped header bytes " + std::to_string(i), std::move(v));
    }
    return out;
}

std::vector<Variant> MpegVariants(const std::string& b, uint32_t seed, int randomCuts) {
    std::mt19937 random(seed);
    std::vector<Variant> out;
    const auto add = [&out](std::string name, std::string bytes) {
        out.push_back({std::move(name), std::move(bytes)});
    };
    const std::vector<size_t> frames = MpegFrames(b);

    std::set<size_t> cuts;
    // For each of the first three frames: before its header, in the middle of it, right after it
    // and 40 bytes from the frame's start.
    for (size_t k = 0; k < frames.size() && k < 3; ++k)
        for (size_t at : {frames[k], frames[k] + 2, frames[k] + 4, frames[k] + 40})
            cuts.insert(at);
    // This is the last frame MpegFrames listed, at most the 64th. If it is itself cut short the
    // offset may lie past the end, and the filter below drops it.
    if (!frames.empty())
        cuts.insert(frames.back() + FrameLength(b, frames.back()) / 2);
    if (const size_t id3 = Id3Length(b)) {
        cuts.insert(5);
        cuts.insert(std::min(id3 / 2, size_t(10)));
    }
    for (int i = 0; i < randomCuts && b.size() > 1; ++i)
        cuts.insert(1 + random() % (b.size() - 1));
    // A frame at offset 0 puts 0 in the set; that cut would leave nothing and is skipped.
    for (size_t at : cuts)
        if (at > 0 && at < b.size())
            add("cut at " + std::to_string(at), b.substr(0, at));

    if (!frames.empty()) {
        const size_t first = frames[0];
        const size_t size = std::min<size_t>(b.size() - first, 64 * 1024);
        // The noise replaces what followed the header, up to 64 KiB in total. If nothing followed
        // it, 16 bytes are added so that the header still has something after it.
        add("random after the first header",
            b.substr(0, first + 4) + Noise(random, size > 4 ? size - 4 : 16));
        const size_t firstEnd = first + FrameLength(b, first);
        add("random after the first frame",
            b.substr(0, std::min(firstEnd, b.size())) + Noise(random, size));
        // Frames count from 0 here. The fifth is needed because its start marks where the noise
        // ends; frames 0, 1 and 4 onwards stay intact at their offsets.
        if (frames.size() > 4) {
            std::string v = b;
            for (size_t at = frames[2]; at < frames[4]; ++at)
                v[at] = char(random());
            add("random in place of frames 2 and 3", std::move(v));
        }
        // Header fields no frame may have, in the first frame.
        const struct {
            const char* name;
            int byte;
            uint8_t mask, value;
        } fields[] = {
            {"bitrate index 15", 2, 0xF0, 0xF0},
            {"free format", 2, 0xF0, 0x00},
            {"sample rate index 3", 2, 0x0C, 0x0C},
            {"reserved version", 1, 0x18, 0x08},
            {"layer 0", 1, 0x06, 0x00},
        };
        // The mask clears the field and the value fills it, leaving neighbouring bits alone: 0x90
        // with mask and value 0xF0 becomes 0xF0. These are the same five cases for which
        // FrameLength returns 0.
        for (const auto& f : fields) {
            std::string v = b;
            char& c = v[first + size_t(f.byte)];
            c = char((uint8_t(c) & ~f.mask) | f.value);
            add(f.name, std::move(v));
        }
        // Every frame: header only, data silent.
        std::string v = b;
        // The last listed frame keeps its data, having no next start to bound it. Four bytes of
        // 0xFF match the sync bits but carry bitrate index 15, so they are no valid header.
        for (size_t k = 0; k + 1 < frames.size(); ++k)
            std::fill(v.begin() + long(frames[k] + 4), v.begin() + long(frames[k + 1]), '\xFF');
        add("frames full of 0xFF", std::move(v));
    }

    // ID3v2 sizes of 0, beyond the file and not sync-safe.
    const size_t id3 = Id3Length(b);
    // A tag may declare more than the file holds; the bound then leaves the audio empty instead of
    // making substr throw.
    const std::string audio = b.substr(std::min(id3, b.size()));
    // The cap is the largest value four 7-bit bytes can hold.
    const uint32_t beyond = uint32_t(std::min<size_t>(b.size() + 1000, 0x0FFFFFFF));
    add("ID3 size 0", Id3Header(0) + audio);
    add("ID3 size beyond the file", Id3Header(beyond) + audio);
    add("ID3 size 0x0FFFFFFF", Id3Header(0x0FFFFFFF) + audio);
    add("ID3 size not sync-safe", Id3Header(0, false) + audio);
    add("ID3 header only", Id3Header(beyond));
    // The first tag is right, 10 + 4 bytes, so a reader that skips it meets the false one at
    // offset 14.
    add("two ID3 tags, the second beyond", Id3Header(4) + "abcd" + Id3Header(beyond) + audio);
    // Only the first 10 bytes are replaced, so the tag's own content and the audio keep their
    // offsets. The version and flags bytes are overwritten along with the size.
    if (id3 > 0 && id3 <= b.size()) {
        std::string v = b;
        v.replace(0, 10, Id3Header(beyond));
        add("own ID3 size beyond the file", std::move(v));
    }
    // A complete ID3v1 tag has 128 bytes; this one ends after 23.
    add("ID3v1 tag cut", b + "TAG" + std::string(20, 'x'));
    return out;
}

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> out;
    std::string sound(4000, '\0');
    // The pattern is fixed, so the fixtures need no seed. As 37 is odd, 256 consecutive bytes take
    // on every value once.
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = char((i * 37) & 0xFF);
    out.push_back({"pcm16.wav", riff::PcmWave(8000_hz, 2_ch, 16_bit, sound)});
    // The data has an odd length, 1001 bytes, which brings in the RIFF pad rule.
    out.push_back(
        {"pcm8.wav", riff::Riff(riff::PcmFmt(11025_hz, 1_ch, 8_bit) + riff::Chunk("LIST", "INFO") +
                                riff::Chunk("data", sound.substr(0, 1001)))});

    // IMA ADPCM, mono: blocks of 256 bytes, 505 samples each.
    std::string adpcm;
    // Each block has a 4-byte header, with the first sample, the step index and a zero, then 252
    // bytes of two samples each: 1 + 504 = 505. The step indexes 0 to 30 stay within the format's
    // limit of 88.
    for (int block = 0; block < 4; ++block)
        adpcm += riff::U16(uint16_t(block * 100)) + std::string(1, char(block * 10)) + '\0' +
                 sound.substr(size_t(block) * 252, 252);
    // The average rate follows from the blocks: 8000 * 256 / 505 is 4055 bytes a second, rounded
    // down.
    out.push_back({"ima.wav", riff::Riff(riff::Chunk("fmt ", riff::FmtEx(0x11, 1, 8000, 4055, 256,
                                                                         4, 2, riff::U16(505))) +
                                         riff::Chunk("fact", riff::U32(4 * 505)) +
                                         riff::Chunk("data", adpcm))});

    // MPEG-1 Layer III, 128 kbit/s at 44100: frames of 417 bytes whose side
    // information is all zero, which decode to silence.
    std::string frame = std::string("\xFF\xFB\x90\x44", 4) + std::string(413, '\0');
    // The frame length must agree with its header: 144 * 128000 / 44100 rounds down to 417 without
    // a pad, which is 4 header bytes and 413 zeros. Otherwise the frame walk would lose the next
    // header.
    std::string mpeg;
    for (int i = 0; i < 24; ++i)
        mpeg += frame;
    out.push_back({"silence.mp3", mpeg});
    // The extra fields add up to the declared 12 bytes, 2 + 4 + 2 + 2 + 2. The average rate of
    // 16000 is 128 kbit/s in bytes, and 417 repeats the frame length.
    const std::string mp3Format =
        riff::FmtEx(0x55, 2, 44100, 16000, 1, 0, 12,
                    riff::U16(1) + riff::U32(2) + riff::U16(417) + riff::U16(1) + riff::U16(1393));
    // An MPEG-1 Layer III frame decodes to 1152 samples per channel, so the fact chunk holds 24 *
    // 1152 = 27648.
    out.push_back({"layer3.wav", riff::Riff(riff::Chunk("fmt ", mp3Format) +
                                            riff::Chunk("fact", riff::U32(24 * 1152)) +
                                            riff::Chunk("data", mpeg))});
    return out;
}

// The names and contents are fixed. The 12-byte RIFF head passes an explicit length because its
// size field contains NULs, and its size of 4 covers just the form type.
std::vector<Fixture> EmptyFiles() {
    return {
        {"empty.wav", ""},
        {"empty.mp3", ""},
        {"one byte.wav", "R"},
        {"riff only.wav", "RIFF"},
        {"riff head.wav", std::string("RIFF\x04\0\0\0WAVE", 12)},
        {"zeros.mp3", std::string(4096, '\0')},
        {"sync only.mp3", "\xFF\xFB"},
    };
}

std::vector<SpecialFile> MakeSpecialFiles(const std::string& folder, const std::string& ext) {
    const auto at = [&](const char* kind) { return folder + "/" + kind + "." + ext; };
    // The folder must exist and must not yet hold these names, or the calls fail. The chain stops
    // at the first failure, and entries made before it stay on disk.
    bool made = ::mkfifo(at("fifo").c_str(), 0600) == 0 &&
                ::symlink("/dev/zero", at("zero").c_str()) == 0 &&
                ::mkdir(at("folder").c_str(), 0700) == 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = at("socket");
    // The comparison is strict to leave room for a terminating NUL. copy does not write one; the
    // zeroed address supplies it.
    made = made && socketPath.size() < sizeof address.sun_path;
    if (made) {
        socketPath.copy(address.sun_path, socketPath.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding is what creates the entry in the folder. The descriptor is closed whether or not
        // that worked.
        made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd); // the socket's name stays, with nobody behind it
    }
    if (!made)
        throw std::runtime_error("cannot make the special files in " + folder);
    return {{"a FIFO", at("fifo")},
            {"a link to /dev/zero", at("zero")},
            {"a folder", at("folder")},
            {"a socket", socketPath}};
}

// A hex escape takes in every hex digit that follows, so a name must not continue with 0-9 or a-f
// right after one. The last name has 251 + 4 = 255 bytes, the usual limit on Linux file systems.
std::vector<std::string> HostileNames() {
    return {"new\nline.wav",
            "quo\"te's.wav",
            "bad\xff\xfe.wav",
            "\xff\xfe.wav",
            "\xef\xbf\xbd\xef\xbf\xbd.wav", // what the two bytes above show as
            "\xce\xb5\xce\xbb.mp3",
            "back\\slash.wav",
            " blank .wav",
            "tab\there.mp3",
            "\x01\x1b[31mred.wav",
            "-rf.wav",
            "*?[glob].mp3",
            "%s%n.wav",
            std::string(251, 'x') + ".wav"};
}

} // namespace badinput
