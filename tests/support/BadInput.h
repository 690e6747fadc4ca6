#pragma once
// Malformed recordings for the robustness tests: variants of a wave file or
// of MPEG audio that a reader meets on a real machine (cut short, with false
// chunk sizes, broken format records, chunks out of order, garbage where
// metadata belongs). The same input and seed always give the same variants,
// in the same order.

#include <cstdint>
#include <string>
#include <vector>

namespace badinput {

struct Variant {
    std::string name;  // what was done, e.g. "cut at 44" or "fmt channels 0"
    std::string bytes; // the whole file
};

// The chunks of a RIFF file as its headers declare them, top level only:
// where each header starts, its id and its declared size. Stops at the first
// header that does not fit in the file.
struct ChunkAt {
    size_t offset;
    std::string id;
    uint32_t size;
};
std::vector<ChunkAt> RiffChunks(const std::string& bytes);

// Where the MPEG audio frames of `bytes` start, following the frame lengths
// from the first frame header after an ID3v2 tag; at most `limit` frames.
std::vector<size_t> MpegFrames(const std::string& bytes, size_t limit = 64);

// Variants of a wave (RIFF) file: cuts at every chunk boundary and at
// `randomCuts` offsets; chunk sizes of 0, odd, beyond the file and
// 0xFFFFFFFF (the RIFF size too); format records with 0 channels, rate,
// average rate or block alignment, 0 or 7 bits, other format tags on the same
// data, an extra size past the chunk; data before fmt, no fmt, no data, two
// format chunks; LIST chunks with garbage inside; a few flipped header bytes.
std::vector<Variant> WaveVariants(const std::string& bytes, uint32_t seed, int randomCuts = 6);

// Variants of MPEG audio: cuts inside and between the first frames, in the
// last frame and at `randomCuts` offsets; random bytes after a valid frame
// header and in place of frames; broken header fields; ID3v2 tags whose size
// is 0, beyond the file or not sync-safe; a cut ID3v1 tag.
std::vector<Variant> MpegVariants(const std::string& bytes, uint32_t seed, int randomCuts = 6);

// Small valid recordings to start from when there is no corpus: PCM waves of
// 8 and 16 bits, an IMA ADPCM wave, a stream of silent MPEG-1 Layer III frames
// and the same frames in a wave file (format 0x55).
struct Fixture {
    std::string name; // a file name ending in .wav or .mp3
    std::string bytes;
};
std::vector<Fixture> Fixtures();

// Files of no content at all, or only the start of a header.
std::vector<Fixture> EmptyFiles();

// Makes, in `folder`, entries named like recordings that are no regular
// files: a FIFO, a symbolic link to /dev/zero, a folder and a Unix socket,
// each named "<kind>.<ext>" ("fifo.wav", "zero.wav", "folder.wav",
// "socket.wav"). Returns what each is and its full path.
struct SpecialFile {
    std::string what;
    std::string path;
};
std::vector<SpecialFile> MakeSpecialFiles(const std::string& folder, const std::string& ext);

// Names of recordings that a path must keep byte for byte: a newline, quotes,
// bytes that are not UTF-8 and the replacement characters they would show
// as, Greek letters, a backslash, blanks, a tab, control bytes, a leading
// dash, glob and format characters, the longest name a folder takes.
std::vector<std::string> HostileNames();

} // namespace badinput
