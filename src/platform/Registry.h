#pragma once
// The registry: named values under keys, kept per user in one text file,
// ${XDG_CONFIG_HOME:-$HOME/.config}/sonivue/registry.reg, in the REGEDIT4 syntax:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Talvex\Sonivue]
//   "language"="English"
//   "n"=dword:0000002a
//   "b"=hex:00,01,ff
//   "e"=hex(2):25,50,00
//
// A section holds one key (its full path from the root key); each value keeps
// its registry type: a quoted text or hex(1) is a string, hex(2) an expandable
// string, hex: binary data, dword: a 32-bit number, hex(N) any other type N.
// Key paths and value names match without letter case. Texts are UTF-8.
//
// Writing reads the store, changes one value and replaces the file at once (a
// temporary file in the same folder, then a rename), under an advisory lock
// (registry.lock beside it) so writers in several processes or threads never
// lose each other's values; a crash leaves the old or the new store, never a
// half-written one. Neither the lock nor the temporary file is ever opened
// through a link: a link at the lock's name fails the write like any other
// failure of the store. Reading and writing take time in proportion to the
// store's size. A store that cannot be read or parsed (or is larger than
// RegistryFileMax) reads as holding no value; the first write over it keeps
// the old file beside it as registry.reg.bad-<time> and starts a new store.
//
// Thread: any. Readers take no lock: they always see a whole file.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace platform {

inline constexpr std::size_t RegistryFileMax = 16 * 1024 * 1024; // bytes

// The predefined root keys; any other value stands for CurrentUser.
enum class RegRoot : std::uint32_t {
    ClassesRoot = 0x80000000u,
    CurrentUser,
    LocalMachine,
    Users,
    PerformanceData,
    CurrentConfig,
    DynData,
};

// A currency amount: the value times 10000, stored as 8 bytes.
struct RegCurrency {
    std::int64_t scaled = 0;
    bool operator==(const RegCurrency&) const = default;
};
// A date and time: days since 30 December 1899, the fraction the time of day.
struct RegDateTime {
    double days = 0;
    bool operator==(const RegDateTime&) const = default;
};
// No value: written as the number 0; as a default it reads like a number.
struct RegNoValue {
    bool operator==(const RegNoValue&) const = default;
};
// A value of a kind the registry does not take: nothing is written, and as a
// default it is what a read returns.
struct RegUnsupported {
    bool operator==(const RegUnsupported&) const = default;
};

// What is written, or the default of a read (whose kind says how to read):
//
//   kind                           stored as               read back from
//   RegNoValue, uint8/int16/int32  dword (4 bytes)         dword only -> int32
//   float, double                  binary, 8-byte double   binary of 8 bytes -> double
//   RegCurrency                    binary, 8 bytes         binary of 8 bytes
//   RegDateTime                    binary, 8-byte double   binary of 8 bytes
//   bool                           dword, 0 or 1           dword, nonzero is true
//   std::string                    string                  string or expandable string
//   RegUnsupported                 nothing                 (the default)
using RegValue = std::variant<RegNoValue, std::uint8_t, std::int16_t, std::int32_t, float, double,
                              RegCurrency, RegDateTime, bool, std::string, RegUnsupported>;

// The registry's errors: "Invalid data type for '<name>'" when a stored value
// has another type than the default's kind allows, "Failed to set data for
// '<name>'" when a value cannot be stored.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value `name` under `key` (a path such as "Software\\Talvex\\Sonivue")
// of `root`, read by the kind of `def`; `def` when the key or the value does
// not exist or the store cannot be read. Throws ERegistryException when the
// stored type does not fit.
RegValue ReadRegistryValue(RegRoot root, const std::string& key, const std::string& name,
                           const RegValue& def);

// Stores `value` as `name` under `key` of `root`, making the key when it is
// missing. Throws ERegistryException when it cannot be stored; the store is
// then left as it was.
void WriteRegistryValue(RegRoot root, const std::string& key, const std::string& name,
                        const RegValue& value);

// The store's file, or empty when neither XDG_CONFIG_HOME nor a home folder is known.
// Read from the environment at each call.
std::string RegistryFilePath();

} // namespace platform
