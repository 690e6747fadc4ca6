#pragma once
// The string table of the audio components: the fixed texts of their
// messages. Message n of the audio components is entry 28000 + n.
//
// Thread: constant data, readable from any thread.

#include <string>

inline constexpr int kMMStringBase = 28000;

// The text of entry Id, or an empty text for an entry the table lacks.
std::string MMLoadString(int Id);

// Message n of the audio components: MMLoadString(kMMStringBase + n).
inline std::string MMMessage(int n) {
    return MMLoadString(kMMStringBase + n);
}
