/*
 * Loads the codec manager library and keeps its entry points in one object that the whole process
 * shares. Bind hands back an object even when the library cannot be used. ACM publishes the first
 * one through an atomic pointer, so later calls take no lock, and ReplaceACMBinding swaps it under
 * the mutex that also guards the first binding.
 */
#include "audio/mpeg/MMACM.h"

#include <atomic>
#include <mutex>

namespace {

constexpr uint32_t kMinVersion = 0x0200; // 2.00, in the high 16 bits

// The process's binding: never freed, so that nothing destroyed at exit can
// outlive it.
std::atomic<TACMBinding*> gBinding{nullptr};
std::mutex gBindLock; // taken only while there is no binding yet

} // namespace

std::unique_ptr<TACMBinding> TACMBinding::Bind(const std::string& Folder) {
    std::unique_ptr<TACMBinding> binding(new TACMBinding());
    std::string error;
    binding->FLibrary = platform::DynLib::Load(MSACM32_LIBRARY_NAME, &error, Folder);
    if (!binding->FLibrary) {
        binding->FError = error;
        return binding;
    }
    binding->acmGetVersion =
        reinterpret_cast<TacmGetVersion>(binding->FLibrary->symbol("acmGetVersion"));
    if (!binding->acmGetVersion) {
        // The text takes the path from the library object, so it is built before that object is
        // released.
        binding->FError = binding->FLibrary->path() + ": no acmGetVersion";
        binding->FLibrary.reset();
        return binding;
    }
    binding->FPresent = true;
    // Counts acmGetVersion, which the macro below skips because its pointer is already set.
    binding->FBound = 1;
    // An answer of 0x01FF0000 shifts down to 0x01FF and is refused; 0x02000000 gives 0x0200 and
    // passes.
    if ((binding->acmGetVersion() >> 16) < kMinVersion) {
        // Present but too old: the other entry points stay empty.
        binding->FError = binding->FLibrary->path() + ": version below 2.00";
        return binding;
    }
    // The other 28, in binding order (acmGetVersion is already there).
#define SONIVUE_ACM_LOOKUP(name)                                                                   \
    if (!binding->name) {                                                                          \
        binding->name = reinterpret_cast<T##name>(binding->FLibrary->symbol(#name));               \
        if (binding->name)                                                                         \
            ++binding->FBound;                                                                     \
    }
    MSACM32_FOR_EACH_ENTRY(SONIVUE_ACM_LOOKUP)
#undef SONIVUE_ACM_LOOKUP
    return binding;
}

TACMBinding::~TACMBinding() = default;

bool TACMBinding::Available() const {
    return FPresent && acmGetVersion && (acmGetVersion() >> 16) >= kMinVersion;
}

TACMBinding& ACM() {
    if (TACMBinding* binding = gBinding.load(std::memory_order_acquire))
        return *binding;
    std::lock_guard<std::mutex> lock(gBindLock);
    // Asked again under the lock: another thread may have bound the library while this one waited.
    if (!gBinding.load())
        gBinding.store(TACMBinding::Bind().release(), std::memory_order_release);
    return *gBinding.load();
}

bool ACMAvailable() {
    return ACM().Available();
}

std::unique_ptr<TACMBinding> ReplaceACMBinding(std::unique_ptr<TACMBinding> Binding) {
    std::lock_guard<std::mutex> lock(gBindLock);
    // The caller now owns the previous binding; references that ACM gave out to it end when the
    // caller destroys it.
    return std::unique_ptr<TACMBinding>(gBinding.exchange(Binding.release()));
}
