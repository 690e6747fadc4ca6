#pragma once
// The MPEG files of the corpus and what each is known to hold, and
// libmpg123's decode of each as the reference.

#include "abi/zorive32.h"
#include "support/Corpus.h"
#include "support/Reference.h"

#include <string>
#include <vector>

struct CorpusFile {
    std::string name; // path under the corpus folder
    int standard;     // TMpegStandard
    int layer;
    int rate;
    int mode;        // TSampleMode
    bool fromHeader; // its Xing or Info header gives the counts
    // Feeding libmpg123 for the reference: bytes [from, to) (libmpg123 alone
    // syncs onto false frames in junk around the stream) ...
    size_t referenceFrom = 0;
    size_t referenceTo = std::string::npos;
    // ... dropping this many frames it decodes that are not audio ...
    int referenceSkip = 0;
    // ... or only the data chunk of a RIFF/WAVE file.
    bool riff = false;
};

const std::vector<CorpusFile>& CorpusFiles();
// The bytes libmpg123 decodes as the reference for `bytes`, which are the
// file's (or its first part).
std::string ReferenceInput(const CorpusFile& file, const std::string& bytes);
// libmpg123's decode of those bytes, less the frames that are not audio.
ReferenceDecode Reference(const CorpusFile& file, const std::string& bytes);
// Sample frames of the reference before frame k.
size_t SamplesBefore(const ReferenceDecode& ref, int k);

#include <ostream>
inline void PrintTo(const CorpusFile& f, std::ostream* os) {
    *os << f.name;
}
