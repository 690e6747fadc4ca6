#pragma once
// How wide texts are likely to be drawn, without drawing them: the few lines
// of many that may be the widest, so that only those are measured. Needs no
// Qt, so the command line shares it.
//
// Thread: any.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// How wide the first `maxUnits` UTF-16 units of a UTF-8 text are likely to
// be drawn, in columns: one for each character, two for the wide characters
// of East Asian scripts, none for what follows a lead byte. Never more than
// the text's byte count, so a text whose length is below the columns of
// another cannot be drawn wider by this measure.
int EstimatedColumns(std::string_view utf8, int maxUnits);

// Keeps the `capacity` texts of the most estimated columns among those
// offered: the only ones worth measuring for the widest line.
class WidestCandidates {
public:
    explicit WidestCandidates(size_t capacity = 32) : capacity_(capacity) {}

    // Offers the text with this id; the text is read now and not kept.
    void offer(std::string_view utf8, int maxUnits, uint32_t id);
    void clear() { kept_.clear(); }
    // The ids kept, in no order.
    std::vector<uint32_t> ids() const;

private:
    struct Kept {
        int columns;
        uint32_t id;
    };
    size_t capacity_;
    std::vector<Kept> kept_; // a min-heap by columns
};
