/*
 * Loads the descriptive texts and clipboard data of a RIFF file into memory. RIFFReadInfoList
 * fetches the chunk's bytes in one read, RIFFParseInfoList then records only where each known text
 * lies in them, and Text copies a string out on request. RIFFReadDisp builds one node from a DISP
 * chunk. A chunk with nothing after its first four bytes counts as success and changes nothing.
 */
#include "audio/wave/MMRIFF.h"

#include <cstring>
#include <new>

using platform::FOURCC;

const std::array<const char*, kInfoIdentifierCount> InfoIdentifiers = {
    "IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM", "IDPI", "IENG", "IGNR", "IKEY",
    "ILGT", "IMED", "INAM", "IPLT", "IPRD", "ISBJ", "ISFT", "ISHP", "ISRC", "ISRF", "ITCH"};

TMMInfoList::TMMInfoList() {
    for (int i = 0; i < kInfoIdentifierCount; ++i)
        Entries[size_t(i)].Index = i;
}

const TMMInfoEntry* TMMInfoList::Find(FOURCC Id) const {
    for (const TMMInfoEntry& e : Entries)
        if (platform::StringToFOURCC(InfoIdentifiers[size_t(e.Index)]) == Id)
            return &e;
    return nullptr;
}

std::string TMMInfoList::Text(FOURCC Id) const {
    const TMMInfoEntry* e = Find(Id);
    if (!e)
        return {};
    if (!e->Text.empty())
        return e->Text;
    // Offset 0 can mean "no text" because even the first text follows an 8-byte header. An offset
    // equal to the size is a zero-length text at the very end.
    if (e->TextOffset <= 0 || size_t(e->TextOffset) > Raw.size())
        return {};
    // The parser made sure offset + size lies within the raw bytes.
    const char* text = reinterpret_cast<const char*>(Raw.data()) + e->TextOffset;
    const size_t size = size_t(e->TextSize);
    const void* zero = std::memchr(text, 0, size);
    return std::string(text, zero ? static_cast<const char*>(zero) - text : size);
}

namespace {

// Builds the value byte by byte, lowest first as RIFF stores it, so host byte order and alignment
// do not matter.
uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

void RIFFParseInfoList(TMMInfoList& List) {
    const int64_t n = int64_t(List.Raw.size());
    int64_t offset = 0;
    while (offset < n) {
        if (offset + 8 > n)
            break; // a header cut off by the end of the list: dropped
        const FOURCC id = LoadU32(List.Raw.data() + offset);
        // Held in 64 bits so that offset + size cannot wrap, even for a size of 0xFFFFFFFF.
        const int64_t size = LoadU32(List.Raw.data() + offset + 4);
        offset += 8;
        if (offset + size > n)
            break; // a text that passes the end of the list: dropped
        // An unknown identifier matches no entry and is skipped; a repeated one overwrites the
        // entry, so the last text wins.
        for (TMMInfoEntry& e : List.Entries) {
            if (platform::StringToFOURCC(InfoIdentifiers[size_t(e.Index)]) == id) {
                e.TextOffset = int32_t(offset);
                e.TextSize = int32_t(size);
                break;
            }
        }
        // Texts are padded to an even length: 5 bytes at offset 8 take up 6, so the next header is
        // at 14.
        offset += size + (size % 2);
    }
}

namespace {

// Reads the n bytes of a chunk part into To.
int ReadBytes(platform::MMIOFile& File, int64_t n, std::vector<uint8_t>& To) {
    if (n > INT32_MAX)
        return RIFFERR_CANNOTREAD;
    try {
        To.assign(size_t(n), 0);
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
    if (File.read(To.data(), int32_t(n)) != int32_t(n)) {
        // Drops the zero fill, so that a partly read chunk never passes for data.
        To.clear();
        return RIFFERR_CANNOTREAD;
    }
    return RIFFERR_NOERROR;
}

} // namespace

int RIFFReadInfoList(platform::MMIOFile& File, const platform::MMChunkInfo& ck, TMMInfoList& List) {
    const int64_t n = int64_t(ck.cksize) - 4;
    if (n <= 0)
        return RIFFERR_NOERROR;
    const int r = ReadBytes(File, n, List.Raw);
    if (r == RIFFERR_NOERROR)
        RIFFParseInfoList(List);
    return r;
}

int RIFFReadDisp(platform::MMIOFile& File, const platform::MMChunkInfo& ck, TMMDispList& List) {
    const int64_t n = int64_t(ck.cksize) - 4;
    if (n <= 0)
        return RIFFERR_NOERROR;
    // Filled completely before it joins the list, so a failed read leaves the list as it was.
    TMMDispNode node;
    uint8_t cf[4];
    if (File.read(cf, 4) != 4)
        return RIFFERR_CANNOTREAD;
    node.ClipboardFormat = LoadU32(cf);
    if (const int r = ReadBytes(File, n, node.Data); r != RIFFERR_NOERROR)
        return r;
    try {
        List.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
    return RIFFERR_NOERROR;
}
