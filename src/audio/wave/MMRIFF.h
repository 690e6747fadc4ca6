#pragma once
// The INFO and DISP chunks of a RIFF file: read at open and kept with the
// wave's information.
//
// The INFO list keeps the raw bytes of a `LIST INFO` chunk (its data after
// the list type) and one entry for each of the 23 INFO identifiers, in table
// order. An entry whose identifier occurs in the chunk points at its text
// inside the raw bytes. Every sub-chunk, header and text, is checked against
// the bytes read: one that passes their end is dropped, so nothing is ever
// read outside them, and a text is cut at its first zero byte.
//
// The DISP list holds one node per `DISP` chunk, in file order.
//
// Results: 0 success, RIFFERR_CANNOTREAD when a chunk cannot be read in
// full, RIFFERR_NOMEM when memory runs out.
//
// Thread: plain data, used by one thread at a time.

#include "platform/MMIO.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int RIFFERR_NOERROR = 0;
constexpr int RIFFERR_CANNOTREAD = 3;
constexpr int RIFFERR_NOMEM = 4;

constexpr int kInfoIdentifierCount = 23;

// The INFO identifiers, in table order.
extern const std::array<const char*, kInfoIdentifierCount> InfoIdentifiers;

struct TMMInfoEntry {
    int32_t Index = 0; // position of its identifier in InfoIdentifiers
    uint32_t Flags = 0;
    int32_t TextOffset = 0; // offset of its text in the raw bytes; 0 = no text
    int32_t TextSize = 0;   // bytes the sub-chunk declares for the text
    std::string Text;       // a text of its own; empty after reading
};

struct TMMInfoList {
    std::vector<uint8_t> Raw; // the INFO chunk's data after the list type
    std::array<TMMInfoEntry, kInfoIdentifierCount> Entries;

    TMMInfoList();

    // The entry of an identifier, or nullptr when it is not an INFO one.
    const TMMInfoEntry* Find(platform::FOURCC Id) const;
    // The text the chunk holds for an identifier (up to its first zero
    // byte), or the entry's own text, or empty.
    std::string Text(platform::FOURCC Id) const;
};

struct TMMDispNode {
    uint32_t ClipboardFormat = 0;
    std::vector<uint8_t> Data;
};

using TMMDispList = std::vector<TMMDispNode>;

// Reads the INFO chunk `ck` (the list type already read; the file positioned
// just after it) into `list`, then finds the entries' texts.
int RIFFReadInfoList(platform::MMIOFile& File, const platform::MMChunkInfo& ck, TMMInfoList& List);

// Finds the texts of the entries in the raw bytes. Entries that were found
// before keep their offsets unless found again.
void RIFFParseInfoList(TMMInfoList& List);

// Reads the DISP chunk `ck` (the file positioned at its data) and appends a
// node to `list`; a chunk too small for a clipboard format and data adds
// nothing.
int RIFFReadDisp(platform::MMIOFile& File, const platform::MMChunkInfo& ck, TMMDispList& List);
