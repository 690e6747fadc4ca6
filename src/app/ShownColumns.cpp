/*
 * Estimates how wide UTF-8 texts will be drawn and keeps the ids of the widest ones offered.
 * EstimatedColumns walks a text character by character, and offer uses its result to keep a
 * bounded heap whose front is the narrowest kept text, the one a wider newcomer replaces.
 */
#include "ShownColumns.h"

#include "platform/TextCodec.h"

#include <algorithm>

namespace {

// The wide characters of East Asian scripts, as terminals count them.
bool Wide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x1F300;
}

} // namespace

int EstimatedColumns(std::string_view utf8, int maxUnits) {
    int columns = 0, units = 0;
    size_t i = 0;
    // The limit is tested before each character, so a surrogate pair that begins on the last unit
    // still counts whole.
    while (i < utf8.size() && units < maxUnits) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            ++columns;
            ++units;
            ++i;
            continue;
        }
        char32_t cp = 0xFFFD;
        size_t n = platform::Utf8SequenceLength(utf8, i, &cp);
        if (n == 0)
            n = 1; // shown as one replacement character
        columns += Wide(cp) ? 2 : 1;
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return columns;
}

void WidestCandidates::offer(std::string_view utf8, int maxUnits, uint32_t id) {
    const auto greater = [](const Kept& a, const Kept& b) { return a.columns > b.columns; };
    // The columns never pass the byte count: most texts are passed over on
    // their length alone.
    if (capacity_ == 0 ||
        (kept_.size() == capacity_ && utf8.size() <= size_t(kept_.front().columns)))
        return;
    // With a full heap whose front has 40 columns, a text of 40 bytes or fewer never gets here.
    const int columns = EstimatedColumns(utf8, maxUnits);
    if (kept_.size() < capacity_) {
        kept_.push_back({columns, id});
        std::push_heap(kept_.begin(), kept_.end(), greater);
    } else if (columns > kept_.front().columns) {
        // Moves the narrowest entry to the back, where it is overwritten; a text that only equals
        // it is dropped, so the earlier one stays.
        std::pop_heap(kept_.begin(), kept_.end(), greater);
        kept_.back() = {columns, id};
        std::push_heap(kept_.begin(), kept_.end(), greater);
    }
}

std::vector<uint32_t> WidestCandidates::ids() const {
    std::vector<uint32_t> out;
    out.reserve(kept_.size());
    for (const Kept& k : kept_)
        out.push_back(k.id);
    return out;
}
