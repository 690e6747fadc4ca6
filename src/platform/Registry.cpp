#include "Registry.h"

#include "SmallFile.h"
#include "TextCodec.h"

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
    std::string data; // raw bytes as the type lays them out
};

struct StoredKey {
    std::string path; // from the root key's name, without outer backslashes
    std::vector<StoredValue> values;
};

using Store = std::vector<StoredKey>;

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

bool SameName(std::string_view a, std::string_view b) {
    return FoldCase(a) == FoldCase(b);
}

StoredKey* FindKey(Store& store, std::string_view path) {
    for (StoredKey& k : store)
        if (SameName(k.path, path))
            return &k;
    return nullptr;
}

StoredValue* FindValue(StoredKey& key, std::string_view name) {
    for (StoredValue& v : key.values)
        if (SameName(v.name, name))
            return &v;
    return nullptr;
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
std::optional<std::string> ParseQuoted(std::string_view& s) {
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return std::nullopt;
            out.push_back(s[++i]);
            continue;
        }
        out.push_back(c);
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

std::optional<Store> ParseStore(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (!IsValidUtf8(text) || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        lines.push_back(TrimBlanks(text.substr(0, eol)));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    }
    Store store;
    bool header = false;
    StoredKey* current = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty())
            continue;
        if (!header) {
            if (line != kHeader)
                return std::nullopt;
            header = true;
            continue;
        }
        if (line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            const std::string_view path = StripBackslashes(line.substr(1, line.size() - 2));
            if (path.empty())
                return std::nullopt;
            current = FindKey(store, path);
            if (!current)
                current = &store.emplace_back(StoredKey{std::string(path), {}});
            continue;
        }
        if (!current)
            return std::nullopt;
        std::string name;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            auto quoted = ParseQuoted(line);
            if (!quoted)
                return std::nullopt;
            name = std::move(*quoted);
        } else {
            return std::nullopt;
        }
        line = TrimBlanks(line);
        if (line.empty() || line.front() != '=')
            return std::nullopt;
        std::string data(TrimBlanks(line.substr(1)));
        while (!data.empty() && data.back() == '\\') { // hex data goes on on the next line
            data.pop_back();
            if (++i >= lines.size())
                return std::nullopt;
            data += lines[i];
        }
        bool deleted = false;
        auto value = ParseData(data, deleted);
        if (!value)
            return std::nullopt;
        StoredValue* old = FindValue(*current, name);
        if (deleted) {
            if (old)
                current->values.erase(current->values.begin() + (old - current->values.data()));
        } else if (old) {
            old->type = value->type;
            old->data = std::move(value->data);
        } else {
            value->name = std::move(name);
            current->values.push_back(std::move(*value));
        }
    }
    return store;
}

// ---- formatting

void AppendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (const char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendHexBytes(std::string& out, std::string_view bytes) {
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(bytes[i]));
        out += buf;
    }
}

std::string FormatStore(const Store& store) {
    std::string out(kHeader);
    out += "\n";
    char buf[32];
    for (const StoredKey& key : store) {
        out += "\n[" + key.path + "]\n";
        for (const StoredValue& v : key.values) {
            if (v.name.empty())
                out.push_back('@');
            else
                AppendQuoted(out, v.name);
            out.push_back('=');
            if (v.type == kString && Storable(v.data)) {
                AppendQuoted(out, v.data);
            } else if (v.type == kDWord && v.data.size() == 4) {
                std::uint32_t n = 0;
                for (int i = 3; i >= 0; --i)
                    n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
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

std::optional<Store> LoadStore() {
    const std::string path = RegistryFilePath();
    std::string bytes;
    if (path.empty() || ReadSmallFile(path, RegistryFileMax, bytes) != 0)
        return std::nullopt;
    return ParseStore(bytes);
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

// Holds an exclusive advisory lock on a file for the object's lifetime.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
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
bool ReplaceFile(const std::string& dir, const std::string& path, std::string_view bytes) {
    std::string tmp = dir + "/.registry.reg.XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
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
Overloaded(F...) -> Overloaded<F...>; // clang 14 does not deduce it for aggregates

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
    auto store = LoadStore();
    if (!store)
        return def;
    StoredKey* k = FindKey(*store, FullKeyPath(root, key));
    const StoredValue* v = k ? FindValue(*k, name) : nullptr;
    return v ? FromStored(*v, def, name) : def;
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
        auto parsed = err == 0 ? ParseStore(bytes) : std::nullopt;
        if (parsed)
            store = std::move(*parsed);
        else if (!KeepUnreadable(path))
            ThrowFailedToSet(name);
    } else if (err != ENOENT) {
        ThrowFailedToSet(name); // there but unreadable: never replace what cannot be kept
    }

    StoredKey* k = FindKey(store, keyPath);
    if (!k)
        k = &store.emplace_back(StoredKey{keyPath, {}});
    if (auto stored = ToStored(value)) {
        if (StoredValue* old = FindValue(*k, name)) {
            old->type = stored->type;
            old->data = std::move(stored->data);
        } else {
            stored->name = name;
            k->values.push_back(std::move(*stored));
        }
    }
    if (!ReplaceFile(dir, path, FormatStore(store)))
        ThrowFailedToSet(name);
}

} // namespace platform
