#include "Registry.h"

#include "FileReplace.h"
#include "SmallFile.h"
#include "TextCodec.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Registry types of stored values.
enum : std::uint32_t { kString = 1, kExpandString = 2, kBinary = 3, kDWord = 4 };

struct StoredValue {
    std::string name;
    std::uint32_t type = 0;
    std::string data;      // raw bytes as the type lays them out
    std::uint32_t key = 0; // the key it is stored under (index into Store::keys)
    bool gone = false;     // deleted: left in place so that the others keep theirs
};

// Positions in a list, found by the hash of a name: open addressing in a
// table of at least twice as many slots as positions, so that a lookup
// reads one or two slots. The caller confirms a position by its name; a
// position whose entry has gone simply stops being confirmed.
class HashIndex {
public:
    void reserve(std::size_t n) {
        if (2 * n > slots_.size())
            rebuild(2 * n);
    }
    // The first position for `hash` that `same` confirms, or kNone.
    template <class Same>
    std::size_t find(std::uint64_t hash, Same same) const {
        if (slots_.empty())
            return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.position == kNone)
                return kNone;
            if (s.hash == hash && same(s.position))
                return s.position;
        }
    }
    void add(std::uint64_t hash, std::size_t position) {
        if (2 * (used_ + 1) > slots_.size())
            rebuild(std::max<std::size_t>(16, 2 * slots_.size()));
        place(hash, position);
        ++used_;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t position = kNone;
    };
    std::vector<Slot> slots_; // a power of two of them
    std::size_t used_ = 0;

    void place(std::uint64_t hash, std::size_t position) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].position != kNone)
            i = (i + 1) & mask;
        slots_[i] = {hash, position};
    }
    void rebuild(std::size_t atLeast) {
        std::size_t size = 16;
        while (size < atLeast)
            size *= 2;
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.position != kNone)
                place(s.hash, s.position);
    }
};

std::uint64_t HashOf(std::string_view folded, std::uint64_t salt = 0) {
    return std::hash<std::string_view>()(folded) ^ (salt * 0x9E3779B97F4A7C15ull);
}

// The keys, and the values of all keys, each in the order they were first
// stored; keys found by their folded paths, values by their key and folded
// name. One index for the values of all keys, so that it can be sized once
// for the whole text.
class Store {
public:
    std::vector<std::string> keys; // paths from the root key's name, without outer backslashes
    std::vector<StoredValue> values;

    // Room for about `n` values, so that reading a large store never grows
    // the tables.
    void reserve(std::size_t n) {
        values.reserve(n);
        valueIndex_.reserve(n);
    }
    std::uint32_t findOrAddKey(std::string_view path) {
        const std::string folded = FoldCase(path);
        const std::uint64_t hash = HashOf(folded);
        const std::size_t at =
            keyIndex_.find(hash, [&](std::size_t k) { return FoldCase(keys[k]) == folded; });
        if (at != HashIndex::kNone)
            return static_cast<std::uint32_t>(at);
        keyIndex_.add(hash, keys.size());
        keys.emplace_back(path);
        return static_cast<std::uint32_t>(keys.size() - 1);
    }
    // Stores `v` as `name` under `key`: in place of a value of that name,
    // else last.
    void put(std::uint32_t key, std::string name, StoredValue v) {
        const std::string folded = FoldCase(name);
        const std::uint64_t hash = HashOf(folded, key + 1);
        if (StoredValue* old = find(key, folded, hash)) {
            old->type = v.type;
            old->data = std::move(v.data);
            return;
        }
        valueIndex_.add(hash, values.size());
        v.name = std::move(name);
        v.key = key;
        values.push_back(std::move(v));
    }
    void remove(std::uint32_t key, std::string_view name) {
        const std::string folded = FoldCase(name);
        if (StoredValue* v = find(key, folded, HashOf(folded, key + 1))) {
            v->gone = true;
            v->data.clear();
        }
    }

private:
    HashIndex keyIndex_;   // -> index in keys
    HashIndex valueIndex_; // -> index in values; gone values are never found

    StoredValue* find(std::uint32_t key, const std::string& folded, std::uint64_t hash) {
        const std::size_t at = valueIndex_.find(hash, [&](std::size_t i) {
            const StoredValue& v = values[i];
            return v.key == key && !v.gone && FoldCase(v.name) == folded;
        });
        return at == HashIndex::kNone ? nullptr : &values[at];
    }
};

constexpr std::string_view kHeader = "REGEDIT4";

// ---- names and paths

const char* RootName(RegRoot root) {
    switch (root) {
    case RegRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case RegRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case RegRoot::Users:
        return "HKEY_USERS";
    case RegRoot::PerformanceData:
        return "HKEY_PERFORMANCE_DATA";
    case RegRoot::CurrentConfig:
        return "HKEY_CURRENT_CONFIG";
    case RegRoot::DynData:
        return "HKEY_DYN_DATA";
    case RegRoot::CurrentUser:
    default:
        return "HKEY_CURRENT_USER";
    }
}

std::string_view StripBackslashes(std::string_view s) {
    while (!s.empty() && s.front() == '\\')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '\\')
        s.remove_suffix(1);
    return s;
}

std::string FullKeyPath(RegRoot root, std::string_view key) {
    std::string path = RootName(root);
    key = StripBackslashes(key);
    if (!key.empty()) {
        path.push_back('\\');
        path += key;
    }
    return path;
}

// A name or path that fits on one line of the store.
bool Storable(std::string_view s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
    }
    return IsValidUtf8(s);
}

// ---- parsing

// A hex number of 1 to `maxDigits` digits, the whole of `s`.
std::optional<std::uint32_t> ParseHexNumber(std::string_view s, std::size_t maxDigits) {
    if (s.empty() || s.size() > maxDigits)
        return std::nullopt;
    std::uint32_t n = 0;
    for (const char c : s) {
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        n = (n << 4) | static_cast<std::uint32_t>(d);
    }
    return n;
}

// A quoted text at the start of `s` (which starts with '"'); `s` moves past it.
// Where the next '"' or '\\' of `s` from `from` on is, or npos.
std::size_t FindQuoteOrBackslash(std::string_view s, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] == '"' || s[i] == '\\')
            return i;
    return std::string_view::npos;
}

std::optional<std::string> ParseQuoted(std::string_view& s) {
    std::string out;
    for (std::size_t i = 1; i < s.size();) {
        const std::size_t stop = FindQuoteOrBackslash(s, i);
        if (stop == std::string_view::npos)
            return std::nullopt;
        out.append(s, i, stop - i);
        if (s[stop] == '"') {
            s.remove_prefix(stop + 1);
            return out;
        }
        if (stop + 1 >= s.size() || (s[stop + 1] != '\\' && s[stop + 1] != '"'))
            return std::nullopt;
        out.push_back(s[stop + 1]);
        i = stop + 2;
    }
    return std::nullopt;
}

// Comma-separated hex bytes ("00,01,ff"); empty for no bytes.
std::optional<std::string> ParseHexBytes(std::string_view s) {
    std::string out;
    s = TrimBlanks(s);
    if (s.empty())
        return out;
    for (;;) {
        const auto comma = s.find(',');
        const auto byte = ParseHexNumber(TrimBlanks(s.substr(0, comma)), 2);
        if (!byte)
            return std::nullopt;
        out.push_back(static_cast<char>(*byte));
        if (comma == std::string_view::npos)
            return out;
        s.remove_prefix(comma + 1);
    }
}

// The data after "=": a value of some type, or nullopt when malformed. A lone
// "-" (a deleted value) gives type 0 with `deleted` set.
std::optional<StoredValue> ParseData(std::string_view s, bool& deleted) {
    deleted = false;
    StoredValue v;
    if (s == "-") {
        deleted = true;
        return v;
    }
    if (!s.empty() && s.front() == '"') {
        auto text = ParseQuoted(s);
        if (!text || !TrimBlanks(s).empty())
            return std::nullopt;
        v.type = kString;
        v.data = std::move(*text);
        return v;
    }
    if (s.starts_with("dword:")) {
        const auto n = ParseHexNumber(TrimBlanks(s.substr(6)), 8);
        if (!n)
            return std::nullopt;
        v.type = kDWord;
        for (int i = 0; i < 4; ++i)
            v.data.push_back(static_cast<char>((*n >> (8 * i)) & 0xFF));
        return v;
    }
    if (s.starts_with("hex:")) {
        v.type = kBinary;
        s.remove_prefix(4);
    } else if (s.starts_with("hex(")) {
        const auto close = s.find("):");
        const auto type = close == std::string_view::npos
                              ? std::nullopt
                              : ParseHexNumber(s.substr(4, close - 4), 8);
        if (!type)
            return std::nullopt;
        v.type = *type;
        s.remove_prefix(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = ParseHexBytes(s);
    if (!bytes)
        return std::nullopt;
    v.data = std::move(*bytes);
    return v;
}

// Reads a store's text line by line and tells `visitor` what it holds, in
// the order of the text: visitor.key(path) for each section, then
// visitor.value(name, value) for each value line of it, or
// visitor.remove(name) for a deleted one ("name"=-). False when the text is
// not a whole store; the visitor may then have heard part of it.
template <class Visitor>
bool ParseStore(std::string_view text, Visitor& visitor) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (!IsValidUtf8(text) || text.find('\0') != std::string_view::npos)
        return false;
    const auto nextLine = [&text]() {
        const auto eol = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        return line;
    };
    bool header = false;
    bool inKey = false;
    std::string data; // a value's data, its continued lines joined
    while (!text.empty()) {
        std::string_view line = nextLine();
        if (line.empty())
            continue;
        if (!header) {
            if (line != kHeader)
                return false;
            header = true;
            continue;
        }
        if (line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return false;
            const std::string_view path = StripBackslashes(line.substr(1, line.size() - 2));
            if (path.empty())
                return false;
            visitor.key(path);
            inKey = true;
            continue;
        }
        if (!inKey)
            return false;
        std::string name;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            auto quoted = ParseQuoted(line);
            if (!quoted)
                return false;
            name = std::move(*quoted);
        } else {
            return false;
        }
        line = TrimBlanks(line);
        if (line.empty() || line.front() != '=')
            return false;
        data = TrimBlanks(line.substr(1));
        while (!data.empty() && data.back() == '\\') { // hex data goes on on the next line
            data.pop_back();
            if (text.empty())
                return false;
            data += nextLine();
        }
        bool deleted = false;
        auto value = ParseData(data, deleted);
        if (!value)
            return false;
        if (deleted)
            visitor.remove(name);
        else
            visitor.value(std::move(name), std::move(*value));
    }
    return true;
}

// Builds the whole store from its text.
struct StoreBuilder {
    Store store;
    std::uint32_t current = 0;

    void key(std::string_view path) { current = store.findOrAddKey(path); }
    void value(std::string&& name, StoredValue&& v) {
        store.put(current, std::move(name), std::move(v));
    }
    void remove(std::string_view name) { store.remove(current, name); }
};

std::optional<Store> ParseWholeStore(std::string_view text) {
    StoreBuilder builder;
    // A value takes a line at least.
    builder.store.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    if (!ParseStore(text, builder))
        return std::nullopt;
    return std::move(builder.store);
}

// Keeps only the last word on one value of one key while the text is read.
struct ValueFinder {
    ValueFinder(std::string_view path, std::string_view name)
        : path(FoldCase(path)), name(FoldCase(name)) {}
    const std::string path, name; // folded
    bool inKey = false;
    std::optional<StoredValue> found;

    void key(std::string_view p) { inKey = FoldCase(p) == path; }
    void value(std::string&& n, StoredValue&& v) {
        if (inKey && FoldCase(n) == name)
            found = std::move(v);
    }
    void remove(std::string_view n) {
        if (inKey && FoldCase(n) == name)
            found.reset();
    }
};

// ---- formatting

void AppendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (;;) {
        const std::size_t stop = FindQuoteOrBackslash(s);
        out.append(s.substr(0, stop));
        if (stop == std::string_view::npos)
            break;
        out.push_back('\\');
        out.push_back(s[stop]);
        s.remove_prefix(stop + 1);
    }
    out.push_back('"');
}

void AppendHexBytes(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i)
            out.push_back(',');
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
}

std::string FormatStore(const Store& store) {
    // The values of each key together, each key's in their own order.
    std::vector<std::size_t> first(store.keys.size() + 1, 0);
    for (const StoredValue& v : store.values)
        ++first[v.key + 1];
    for (std::size_t k = 1; k < first.size(); ++k)
        first[k] += first[k - 1];
    std::vector<const StoredValue*> byKey(store.values.size());
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        for (const StoredValue& v : store.values)
            byKey[next[v.key]++] = &v;
    }

    std::string out(kHeader);
    out += "\n";
    char buf[32];
    for (std::size_t k = 0; k < store.keys.size(); ++k) {
        out += "\n[";
        out += store.keys[k];
        out += "]\n";
        for (std::size_t i = first[k]; i < first[k + 1]; ++i) {
            const StoredValue& v = *byKey[i];
            if (v.gone)
                continue;
            if (v.name.empty())
                out.push_back('@');
            else
                AppendQuoted(out, v.name);
            out.push_back('=');
            if (v.type == kString && Storable(v.data)) {
                AppendQuoted(out, v.data);
            } else if (v.type == kDWord && v.data.size() == 4) {
                std::uint32_t n = 0;
                for (int j = 3; j >= 0; --j)
                    n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(j)]);
                std::snprintf(buf, sizeof buf, "dword:%08x", n);
                out += buf;
            } else {
                if (v.type == kBinary)
                    out += "hex:";
                else {
                    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
                    out += buf;
                }
                AppendHexBytes(out, v.data);
            }
            out.push_back('\n');
        }
    }
    return out;
}

// ---- the file

// The store's text; nullopt when there is none that can be read.
std::optional<std::string> LoadStoreText() {
    const std::string path = RegistryFilePath();
    std::string bytes;
    if (path.empty() || ReadSmallFile(path, RegistryFileMax, bytes) != 0)
        return std::nullopt;
    return bytes;
}

bool MakeFolders(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Holds an exclusive advisory lock on a file for the object's lifetime. The
// file is never opened through a link: a link there fails the lock, so that
// nothing is ever made where it points.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces `path` with `bytes` at once: a temporary file beside it, then a rename.
bool ReplaceFile(const std::string& path, std::string_view bytes) {
    FileReplacement replacement(path, 0600);
    return replacement.made() && WriteAll(replacement.fd(), bytes) && replacement.commit(true);
}

// Keeps a store that cannot be parsed beside it under a name of its own.
bool KeepUnreadable(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path + ".bad-" + stamp;
    for (int n = 0; n < 1000; ++n) {
        const std::string name = n ? base + "-" + std::to_string(n) : base;
        if (::link(path.c_str(), name.c_str()) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// ---- values

std::string LittleEndian(std::uint64_t n, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out;
}

std::uint64_t FromLittleEndian(std::string_view data) {
    std::uint64_t n = 0;
    for (std::size_t i = data.size(); i-- > 0;)
        n = (n << 8) | static_cast<unsigned char>(data[i]);
    return n;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>; // clang 14 deduces aggregates only with a guide

// The stored form of a value; nullopt for a kind that is not stored.
std::optional<StoredValue> ToStored(const RegValue& value) {
    const auto dword = [](std::uint32_t n) { return StoredValue{{}, kDWord, LittleEndian(n, 4)}; };
    const auto binary = [](std::uint64_t n) {
        return StoredValue{{}, kBinary, LittleEndian(n, 8)};
    };
    return std::visit(
        Overloaded{
            [&](RegNoValue) -> std::optional<StoredValue> { return dword(0); },
            [&](std::uint8_t n) -> std::optional<StoredValue> { return dword(n); },
            [&](std::int16_t n) -> std::optional<StoredValue> {
                return dword(static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
            },
            [&](std::int32_t n) -> std::optional<StoredValue> {
                return dword(static_cast<std::uint32_t>(n));
            },
            [&](float x) -> std::optional<StoredValue> {
                return binary(std::bit_cast<std::uint64_t>(static_cast<double>(x)));
            },
            [&](double x) -> std::optional<StoredValue> {
                return binary(std::bit_cast<std::uint64_t>(x));
            },
            [&](RegCurrency c) -> std::optional<StoredValue> {
                return binary(static_cast<std::uint64_t>(c.scaled));
            },
            [&](RegDateTime d) -> std::optional<StoredValue> {
                return binary(std::bit_cast<std::uint64_t>(d.days));
            },
            [&](bool b) -> std::optional<StoredValue> { return dword(b ? 1 : 0); },
            [&](const std::string& s) -> std::optional<StoredValue> {
                return StoredValue{{}, kString, s};
            },
            [&](RegUnsupported) -> std::optional<StoredValue> { return std::nullopt; },
        },
        value);
}

[[noreturn]] void ThrowInvalidType(const std::string& name) {
    throw ERegistryException("Invalid data type for '" + name + "'");
}

[[noreturn]] void ThrowFailedToSet(const std::string& name) {
    throw ERegistryException("Failed to set data for '" + name + "'");
}

// A stored value read by the kind of `def`.
RegValue FromStored(const StoredValue& v, const RegValue& def, const std::string& name) {
    const bool dword = v.type == kDWord && v.data.size() == 4;
    const bool binary8 = v.type == kBinary && v.data.size() == 8;
    const auto number = [&]() -> RegValue {
        if (!dword)
            ThrowInvalidType(name);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(FromLittleEndian(v.data)));
    };
    const auto bits = [&]() -> std::uint64_t {
        if (!binary8)
            ThrowInvalidType(name);
        return FromLittleEndian(v.data);
    };
    return std::visit(
        Overloaded{
            [&](RegNoValue) { return number(); },
            [&](std::uint8_t) { return number(); },
            [&](std::int16_t) { return number(); },
            [&](std::int32_t) { return number(); },
            [&](float) { return RegValue(std::bit_cast<double>(bits())); },
            [&](double) { return RegValue(std::bit_cast<double>(bits())); },
            [&](RegCurrency) { return RegValue(RegCurrency{static_cast<std::int64_t>(bits())}); },
            [&](RegDateTime) { return RegValue(RegDateTime{std::bit_cast<double>(bits())}); },
            [&](bool) {
                if (!dword)
                    ThrowInvalidType(name);
                return RegValue(FromLittleEndian(v.data) != 0);
            },
            [&](const std::string&) {
                if (v.type != kString && v.type != kExpandString)
                    ThrowInvalidType(name);
                std::string_view text = v.data;
                while (!text.empty() && text.back() == '\0') // a stored terminator
                    text.remove_suffix(1);
                return RegValue(std::string(text));
            },
            [&](RegUnsupported) { return def; },
        },
        def);
}

} // namespace

std::string RegistryFilePath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/') {
            base = home;
        } else {
            struct passwd pw {};
            struct passwd* found = nullptr;
            std::vector<char> buf(16384);
            if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
                found->pw_dir && found->pw_dir[0] == '/')
                base = found->pw_dir;
        }
        if (base.empty())
            return {};
        base += "/.config";
    }
    return base + "/sonivue/registry.reg";
}

RegValue ReadRegistryValue(RegRoot root, const std::string& key, const std::string& name,
                           const RegValue& def) {
    if (std::holds_alternative<RegUnsupported>(def))
        return def;
    const auto text = LoadStoreText();
    if (!text)
        return def;
    // One pass that keeps only the value asked for; a text that is not a
    // whole store holds no value.
    ValueFinder finder(FullKeyPath(root, key), name);
    if (!ParseStore(*text, finder) || !finder.found)
        return def;
    return FromStored(*finder.found, def, name);
}

void WriteRegistryValue(RegRoot root, const std::string& key, const std::string& name,
                        const RegValue& value) {
    const std::string keyPath = FullKeyPath(root, key);
    const std::string path = RegistryFilePath();
    if (path.empty() || !Storable(keyPath) || !Storable(name))
        ThrowFailedToSet(name);
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!MakeFolders(dir))
        ThrowFailedToSet(name);
    const FileLock lock(dir + "/registry.lock");
    if (!lock.locked())
        ThrowFailedToSet(name);

    Store store;
    std::string bytes;
    const int err = ReadSmallFile(path, RegistryFileMax, bytes);
    if (err == 0 || err == EFBIG) {
        auto parsed = err == 0 ? ParseWholeStore(bytes) : std::nullopt;
        if (parsed)
            store = std::move(*parsed);
        else if (!KeepUnreadable(path))
            ThrowFailedToSet(name);
    } else if (err != ENOENT) {
        ThrowFailedToSet(name); // there but unreadable: never replace what cannot be kept
    }

    const std::uint32_t k = store.findOrAddKey(keyPath);
    if (auto stored = ToStored(value))
        store.put(k, name, std::move(*stored));
    if (!ReplaceFile(path, FormatStore(store)))
        ThrowFailedToSet(name);
}

} // namespace platform
