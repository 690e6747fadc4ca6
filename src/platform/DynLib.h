#pragma once
// Loading a shared library at run time.
//
// A library is looked for first in the program folder, then through the
// system's library search path. A library that cannot be loaded is an empty
// result with the loader's reason; a missing entry point is a null symbol.
//
// Thread: any; the loaded library may be used from any thread.

#include <memory>
#include <string>

namespace platform {

class DynLib {
public:
    // Loads `fileName` (such as "libzorive32.so") from `folder` (the program
    // folder when empty) or else by name through the search path.
    static std::unique_ptr<DynLib> Load(const std::string& fileName, std::string* error = nullptr,
                                        const std::string& folder = {});
    ~DynLib();
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    void* symbol(const char* name) const;
    const std::string& path() const { return path_; }

private:
    DynLib(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

} // namespace platform
