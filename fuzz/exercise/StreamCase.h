#pragma once
// One run of the codec manager library's format and stream calls on
// arbitrary bytes: a source format record, a destination, piece sizes and
// flags, and the data to convert, all taken from the input. Shared by the
// fuzz target (which links the library) and the tests (which load it).
//
// A broken promise of the library (more bytes used than given, a call that
// QUERY said would fail, a suggestion that does not open) stops the program.

#include "abi/msacm32.h"

#include <cstddef>
#include <cstdint>

struct AcmCalls {
    TacmFormatSuggest formatSuggest;
    TacmStreamOpen streamOpen;
    TacmStreamClose streamClose;
    TacmStreamSize streamSize;
    TacmStreamConvert streamConvert;
    TacmStreamPrepareHeader streamPrepareHeader;
    TacmStreamUnprepareHeader streamUnprepareHeader;
};

void RunStreamCase(const AcmCalls& acm, const uint8_t* data, size_t size);
