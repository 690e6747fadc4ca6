/*
 * Wraps dlopen so that a loaded library lives as long as its DynLib object, whose destructor
 * closes the handle and ends the use of its symbols.
 */
#include "DynLib.h"

#include "ProgramDir.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<DynLib> DynLib::Load(const std::string& fileName, std::string* error,
                                     const std::string& folder) {
    std::string dir = folder.empty() ? ProgramDir() : folder;
    // An empty dir gets no slash, which would turn the name into one in the root folder.
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    const std::string local = dir + fileName;
    if (void* h = ::dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL))
        return std::unique_ptr<DynLib>(new DynLib(h, local));
    ::dlerror(); // the search path gives the reason that counts
    if (void* h = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL))
        return std::unique_ptr<DynLib>(new DynLib(h, fileName));
    if (error) {
        // dlerror clears the message as it returns it, so it is called once.
        const char* why = ::dlerror();
        *error = why ? why : ("cannot load " + fileName);
    }
    return nullptr;
}

DynLib::~DynLib() {
    if (handle_)
        ::dlclose(handle_);
}

void* DynLib::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace platform
