#pragma once
// Finding frames by their headers: runs of frames that make a stream, the
// walk from frame to frame (skipping junk between frames), and an index of
// where frames start.

#include "FrameHeader.h"
#include "SourceFile.h"

#include <cstdint>
#include <vector>

namespace zorive {

// At least n bytes at offset from the window, or false.
bool Has(FileWindow& w, uint64_t offset, size_t n, const uint8_t** p);

struct Run {
    FrameHeader header;
    int length = 0;     // bytes of its first frame
    int freeLength = 0; // unpadded bytes of a free-format frame, else 0
};

// The first run of frames at or after `from` (starting before `limit`) that
// ends by `hi`: `need` frames of one stream (the stream of `ref` when given)
// one after the other, each where the one before ends; fewer only when the
// run starts at `start` and the stream ends after them.
bool FindRun(FileWindow& scan, FileWindow& check, uint64_t from, uint64_t limit, uint64_t hi,
             const uint8_t* ref, int freeLength, int need, uint64_t start, uint64_t* at, Run* run);

// Offsets of frames 0, step, 2 step, ... of a stream, learnt in frame order;
// it keeps to a few thousand entries whatever the stream's length.
class FrameIndex {
public:
    // Frame `frame` starts at `offset`; frames are learnt one after the
    // other from 0, anything else is ignored.
    void learn(int64_t frame, uint64_t offset);
    // Frames 0 to known() - 1 have been learnt.
    int64_t known() const { return known_; }
    // The last entry at or before `frame`: its frame and offset. False while empty.
    bool before(int64_t frame, int64_t* at, uint64_t* offset) const;
    const std::vector<uint64_t>& entries() const { return entries_; }
    int64_t step() const { return step_; }

private:
    std::vector<uint64_t> entries_;
    int64_t step_ = 1;
    int64_t known_ = 0;
    int64_t nextEntry_ = 0; // the frame of the next entry
};

// Walks the frames of the stream of `ref` in [begin, end) by their headers.
class FrameWalker {
public:
    FrameWalker(const SourceFile& file, uint64_t end, const uint8_t (&ref)[4], int freeLength,
                size_t block);
    // The next frame is looked for at `offset`.
    void seek(uint64_t offset) { pos_ = offset; }
    // The next frame: its offset, length and, when `bytes` is given, its
    // bytes (valid to the next call), else its header only; false at the end
    // of the stream (or after a read error: failed()).
    bool next(uint64_t* offset, int* length, const uint8_t** bytes);
    bool failed() const { return walk_.failed() || check_.failed(); }
    uint64_t position() const { return pos_; }

private:
    FileWindow walk_, check_;
    uint64_t end_;
    uint8_t ref_[4];
    uint32_t fixed_; // the header bits every frame of the stream shares
    int freeLength_;
    // Frame lengths by bit rate index and padding; 0 where no frame of the
    // stream can have that header.
    int lengths_[32];
    uint64_t pos_ = 0;
};

} // namespace zorive
