/*
 * Turns a message number into its text by scanning a small constant table from the start until an
 * entry matches.
 */
#include "audio/chain/MMStrings.h"

namespace {

struct Entry {
    int Id;
    const char* Text;
};

// Sorted by Id.
constexpr Entry kTable[] = {
    {kMMStringBase + 60, "Change to property while device was open"},
    {kMMStringBase + 61, "Invalid DeviceID"},
    {kMMStringBase + 64, "Unable to allocate memory for wave header"},
    {kMMStringBase + 65, "Unable to free header memory"},
    {kMMStringBase + 70, "The actual device can't play this format"},
    {kMMStringBase + 80, "Unable to start device"},
    {kMMStringBase + 81, "Error filling wave buffer"},
    {kMMStringBase + 86, "Specified error number is out of range (unknown error)"},
    {kMMStringBase + 88, "Could not create thread"},
    {kMMStringBase + 89, "Invalid wave format"},
    {kMMStringBase + 161, "No wave audio playing device found"},
    {kMMStringBase + 162, "Unable to open device"},
    {kMMStringBase + 163, "Unable to close device"},
};

} // namespace

// The numbers have gaps: 28060 returns the first text, while 28062 matches no entry and runs
// through to the empty result. The caller gets its own copy of the literal.
std::string MMLoadString(int Id) {
    for (const Entry& e : kTable)
        if (e.Id == Id)
            return e.Text;
    return std::string();
}
