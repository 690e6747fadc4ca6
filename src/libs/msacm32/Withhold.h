#pragma once
// The test switch SONIVUE_ACM_WITHHOLD, which withholds drivers so that a
// caller's search for a way through other formats can be tried (see
// msacm32.h for its words).

#include "libs/msacm32/Formats.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace msacm {

struct Withheld {
    bool decoders = false;
    bool decoderResample = false;
    bool pcm = false;
    bool pcmCombined = false;
    std::vector<uint16_t> tags;

    // The switch as the environment sets it now.
    static Withheld FromEnvironment();
    static Withheld Parse(std::string_view words);

    // Whether a driver for source -> destination is left.
    bool allows(const SourceFormat& source, const PcmFormat& destination) const;
};

} // namespace msacm
