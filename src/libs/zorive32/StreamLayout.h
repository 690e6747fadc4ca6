#pragma once
// Where the MPEG audio stream of a file lies and what it holds: found by
// reading frame headers only, never by decoding.
//
// The stream is the run of frames between the tags and junk around it: ID3v2
// and APE tags and any junk before the first frame are skipped, ID3v1, APE,
// Lyrics3 and trailing ID3v2 tags after the last one are cut off; a RIFF/WAVE
// file of format tag 0x50 or 0x55 gives the frames of its data chunk. A
// Xing, Info or VBRI frame ahead of the audio is not audio; its counts are
// taken only when the file can hold them, else the frames are counted one
// by one.

#include "FrameHeader.h"
#include "FrameWalker.h"
#include "SourceFile.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zorive {

struct LayoutOptions {
    uint64_t offset = 0;   // where to start looking in the file
    uint64_t trailing = 0; // bytes at the end that are not audio, besides the tags
    bool exact = false;    // always count the frames, never take a header's counts
    // Progress of counting frames, 0 to 100; called only while counting.
    std::function<void(int)> progress;
};

struct StreamLayout {
    uint64_t begin = 0;  // first byte of the first audio frame
    uint64_t end = 0;    // end of the stream: nothing after it is audio
    uint8_t ref[4] = {}; // header bytes of the stream's first frame
    FrameHeader first;   // header of the first audio frame
    int freeLength = 0;  // unpadded bytes of a free-format frame, else 0
    int feedIndex = 0;   // the bit rate index the decoder is fed (Layer2FeedIndex), else 0
    int64_t frames = 0;  // audio frames of the stream
    uint64_t audioBytes = 0;
    bool vbr = false;
    bool fromHeader = false; // frames from a Xing, Info or VBRI header
    bool riff = false;
    // Where frames start: all learnt when the frames were counted.
    FrameIndex index;

    int64_t meanBitrate() const; // bit/s
    int64_t timeMs() const;      // play time, rounded to the millisecond
    double frameTimeMs() const;
};

// Finds the stream of `file`. Returns ZORIVE_OK or an error code
// (ZORIVE_ERR_NO_MPEG_AUDIO, ZORIVE_ERR_WAVE_NOT_MPEG, ZORIVE_ERR_READ).
int32_t FindStream(const SourceFile& file, const LayoutOptions& options, StreamLayout* out);

// FindStream through a cache of the last few files' streams: the program
// asks about a file, then opens it, and each time only the first look costs
// a walk over the file.
int32_t FindStreamCached(const SourceFile& file, const LayoutOptions& options, StreamLayout* out);

// Counts the frames of a stream found by FindStream one by one, filling its
// frame index; the counts of a header are replaced.
int32_t CountFrames(const SourceFile& file, const std::function<void(int)>& progress,
                    StreamLayout* layout);

} // namespace zorive
