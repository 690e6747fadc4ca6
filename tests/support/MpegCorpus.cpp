/*
 * Pairs a fixed table of corpus files with libmpg123's decode of each. Reference narrows a file's
 * bytes with ReferenceInput, decodes them, then removes the leading frames the table marks for
 * skipping. SamplesBefore reads the frame ends that remain.
 */
#include "support/MpegCorpus.h"

#include "support/Riff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

const std::vector<CorpusFile>& CorpusFiles() {
    static const std::vector<CorpusFile> files = {
        {"mp3/mm_compl.mp3", 1, 3, 48000, smSingleChannel, false},
        {"mp3/mm_fl1.mp1", 1, 1, 32000, smStereo, false},
        {"mp3/mm_fl4.mp1", 1, 1, 32000, smSingleChannel, false},
        {"mp3/mm_fl10.mp2", 1, 2, 32000, smStereo, false},
        {"mp3/mm_fl14.mp2", 1, 2, 48000, smDualChannel, false},
        {"mp3/mm_he_44khz.mp3", 1, 3, 44100, smSingleChannel, false},
        {"mp3/mm_issue-347.mp3", 3, 3, 8000, smSingleChannel, false},
        {"mp3/mm_si_block.mp3", 1, 3, 44100, smSingleChannel, false},
        {"mp3/mm_sin1k0db.mp3", 1, 3, 44100, smJointStereo, false},
        {"mp3/mp3header_mp3-cbr-mono-8000khz-64kbps.mp3", 3, 3, 8000, smSingleChannel, true},
        {"mp3/mp3header_mp3-vbr-stereo-22050khz-64kbps.mp3", 2, 3, 22050, smJointStereo, true},
        {"mp3/mp3header_mp3-vbr-stereo-44100khz-128kbps.mp3", 1, 3, 44100, smJointStereo, true},
        {"mp3/mutagen_silence-44-s-mpeg25.mp3", 3, 3, 12000, smJointStereo, true},
        {"mp3/mutagen_silence-44-s.mp3", 1, 3, 44100, smJointStereo, false},
        // libmpg123 plays the VBRI frame as a frame of silence.
        {"mp3/mutagen_vbri.mp3", 1, 3, 44100, smJointStereo, false, 0, std::string::npos, 1},
        {"mp3/taglib_garbage.mp3", 1, 3, 44100, smSingleChannel, false, 2255, 6224},
        {"mp3/taglib_lame_vbr.mp3", 1, 3, 44100, smSingleChannel, false},
        {"wav/mm_mpeglayer3.wav", 1, 3, 44100, smJointStereo, false, 0, std::string::npos, 0, true},
    };
    return files;
}

std::string ReferenceInput(const CorpusFile& file, const std::string& bytes) {
    if (file.riff)
        return riff::DataOf(bytes).value_or("");
    // A first part of the file may end before the stream begins; substr would throw on a start
    // beyond the end.
    if (bytes.size() <= file.referenceFrom)
        return {};
    // Clamped because `bytes` may be cut short: with the range 2255 to 6224, the first 3000 bytes
    // give 745.
    const size_t to = std::min(bytes.size(), file.referenceTo);
    return bytes.substr(file.referenceFrom, to - file.referenceFrom);
}

ReferenceDecode Reference(const CorpusFile& file, const std::string& bytes) {
    ReferenceDecode ref = DecodeWithLibmpg123(ReferenceInput(file, bytes));
    // Input too short to hold the skipped frames is left as decoded.
    if (file.referenceSkip > 0 && ref.frames >= file.referenceSkip) {
        // Frame ends count sample frames, while pcm holds one value per channel. Skipping 1 frame
        // of stereo with ends {1152, 2304} erases 2304 values and leaves the ends {1152}.
        const size_t drop = ref.frameEnds[size_t(file.referenceSkip) - 1];
        ref.pcm.erase(ref.pcm.begin(), ref.pcm.begin() + long(drop * size_t(ref.channels)));
        ref.frameEnds.erase(ref.frameEnds.begin(), ref.frameEnds.begin() + file.referenceSkip);
        for (size_t& end : ref.frameEnds)
            end -= drop;
        ref.frames -= file.referenceSkip;
    }
    return ref;
}

size_t SamplesBefore(const ReferenceDecode& ref, int k) {
    // Frame k starts where frame k - 1 ends, so k may be at most ref.frames.
    return k <= 0 ? 0 : ref.frameEnds[size_t(k) - 1];
}
