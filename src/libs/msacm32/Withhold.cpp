/*
 * Turns a word list from an environment variable into switches and 16-bit format tags, then uses
 * them to decide whether a conversion from one source format to one PCM format is still offered.
 * An unset variable parses like an empty list and withholds nothing.
 */
#include "libs/msacm32/Withhold.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace msacm {

Withheld Withheld::FromEnvironment() {
    const char* value = std::getenv("SONIVUE_ACM_WITHHOLD");
    return Parse(value ? value : "");
}

Withheld Withheld::Parse(std::string_view words) {
    Withheld w;
    auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
    size_t pos = 0;
    while (pos < words.size()) {
        while (pos < words.size() && separator(words[pos]))
            ++pos;
        size_t end = pos;
        while (end < words.size() && !separator(words[end]))
            ++end;
        // After trailing separators the word is empty; it matches no branch, and the loop ends.
        const std::string_view word = words.substr(pos, end - pos);
        pos = end;
        if (word == "decoders") {
            w.decoders = true;
        } else if (word == "decoder-resample") {
            w.decoderResample = true;
        } else if (word == "pcm") {
            w.pcm = true;
        } else if (word == "pcm-combined") {
            w.pcmCombined = true;
        } else if (word.size() > 2 && word.size() <= 6 && word[0] == '0' &&
                   (word[1] == 'x' || word[1] == 'X')) {
            unsigned tag = 0;
            const auto [p, ec] =
                std::from_chars(word.data() + 2, word.data() + word.size(), tag, 16);
            // One to four hex digits always fit 16 bits. The whole word must be used up: "0x55"
            // adds tag 0x55, "0x5g" adds nothing.
            if (ec == std::errc() && p == word.data() + word.size())
                w.tags.push_back(static_cast<uint16_t>(tag));
        }
    }
    return w;
}

bool Withheld::allows(const SourceFormat& s, const PcmFormat& d) const {
    const bool sameLayout = s.channels() == d.channels && s.rate() == d.rate;
    if (s.integerPcm()) {
        if (pcm)
            return false;
        const bool sameSamples =
            s.pcm.sampleBytes == d.sampleBytes && s.pcm.containerBytes == d.containerBytes;
        // Refused only when sample size and layout both change; either change alone stays allowed.
        return !(pcmCombined && !sameSamples && !sameLayout);
    }
    const auto has = [this](uint16_t tag) {
        return std::find(tags.begin(), tags.end(), tag) != tags.end();
    };
    if (decoders || has(s.tag()) || has(s.recordTag))
        return false;
    // What is left is 16-bit output at the source's own rate and channel count.
    return !(decoderResample && (d.sampleBytes != 2 || !sameLayout));
}

} // namespace msacm
