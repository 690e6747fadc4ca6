#pragma once
// Access to the codec manager library (libmsacm32.so), bound at run time.
//
// The library is looked for in the program folder first, then through the
// system's library search path. acmGetVersion is looked up first: without it
// the library counts as absent; with a version below 2.00 it counts as
// present but too old, and no other entry point is looked up. Otherwise the
// other 28 entry points are looked up by name, in the library's binding
// order. A library that is missing or too old is never reported to the
// user: compressed wave data then cannot be converted, PCM still plays.
//
// Threads. The process's binding is made once, on first use, by whichever
// thread asks first; after that it is only read and may be used from any
// thread. ReplaceACMBinding is for tests: main thread, while no conversion
// exists.

#include "abi/msacm32.h"
#include "platform/DynLib.h"

#include <memory>
#include <string>

class TACMBinding {
public:
    // Binds the library found in Folder (the program folder when empty) or
    // else through the search path. Never fails: a library that cannot be
    // used gives a binding that is not available, with the reason in Error().
    static std::unique_ptr<TACMBinding> Bind(const std::string& Folder = {});

    ~TACMBinding();
    TACMBinding(const TACMBinding&) = delete;
    TACMBinding& operator=(const TACMBinding&) = delete;

    // The library was loaded and has acmGetVersion.
    bool Present() const { return FPresent; }
    // Present, and acmGetVersion (asked anew) answers 2.00 or later.
    bool Available() const;
    // Why the library is not available (empty when it is).
    const std::string& Error() const { return FError; }
    // The file the library was loaded from, or empty.
    std::string Path() const { return FLibrary ? FLibrary->path() : std::string(); }
    // Entry points found (29 for a library of version 2.00 or later).
    int BoundCount() const { return FBound; }

    // The entry points; null until looked up.
#define SONIVUE_ACM_ENTRY(name) T##name name = nullptr;
    MSACM32_FOR_EACH_ENTRY(SONIVUE_ACM_ENTRY)
#undef SONIVUE_ACM_ENTRY

private:
    TACMBinding() = default;

    std::unique_ptr<platform::DynLib> FLibrary; // fixed after Bind
    bool FPresent = false;                      // fixed after Bind
    int FBound = 0;                             // fixed after Bind
    std::string FError;                         // fixed after Bind
};

// The process's binding, made on first use from the program folder. It stays
// for the life of the process, so conversions freed late at exit still find
// it.
TACMBinding& ACM();

// The codec manager is present and of version 2.00 or later.
bool ACMAvailable();

// Tests: makes Binding the process's binding and gives back the previous one
// (null when there was none yet). With null, the next use binds afresh.
std::unique_ptr<TACMBinding> ReplaceACMBinding(std::unique_ptr<TACMBinding> Binding);
