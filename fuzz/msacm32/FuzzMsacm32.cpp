// libFuzzer entry of fuzz_msacm32: the library is linked in, so its code is
// instrumented for coverage along with the harness.

#include "exercise/StreamCase.h"

#include <type_traits>

#define MSACM_DECLARE(name) extern "C" std::remove_pointer_t<T##name> name;
MSACM32_FOR_EACH_ENTRY(MSACM_DECLARE)
#undef MSACM_DECLARE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const AcmCalls calls{acmFormatSuggest,        acmStreamOpen,    acmStreamClose,
                                acmStreamSize,           acmStreamConvert, acmStreamPrepareHeader,
                                acmStreamUnprepareHeader};
    RunStreamCase(calls, data, size);
    return 0;
}
