// The library as the program binds it: loaded by name from the program
// folder, every entry point found, the version first.

#include "AcmSupport.h"

#include <cstring>
#include <dlfcn.h>

namespace {

using BindingTest = AcmTest;

TEST_F(BindingTest, LoadsFromTheProgramFolderWithAll29EntryPoints) {
    // The count is checked before the version call, so a library missing an entry point shows up
    // here as a number below 29.
    EXPECT_EQ(acm.bound, 29);
    ASSERT_NE(acm.acmGetVersion, nullptr);
    // The version sits in the high 16 bits of the result, major number in the upper byte and minor
    // in the lower, so 0x0200 reads as 2.00. The shift drops the low half, the build number, which
    // may differ freely.
    EXPECT_EQ(acm.acmGetVersion() >> 16, 0x0200u) << "version 2.00";
}

TEST_F(BindingTest, ExportsNothingButTheEntryPoints) {
    // Our own code is hidden: only the C names of the entry points are
    // visible to the program.
    void* self = ::dlopen(SONIVUE_BIN_DIR "/" MSACM32_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle just when the library is already resident, so a null here means
    // the fixture loaded it under another path. The handle still counts as a reference, hence the
    // dlclose at the end.
    ASSERT_NE(self, nullptr);
    // These are mangled C++ names, so they spell out namespace, function and parameter types. They
    // have to follow the signatures they stand for, because dlsym also answers null for a name
    // nothing defines.
    for (const char* hidden : {"_ZN5msacm11ParseSourceEPK13TWaveFormatEx", "_ZN5msacm9FindCodecEt",
                               "_ZN5msacm6Stream4OpenERKNS_12SourceFormatERKNS_9PcmFormatEb"})
        EXPECT_EQ(::dlsym(self, hidden), nullptr) << hidden;
    ::dlclose(self);
}

TEST_F(BindingTest, EntryPointsNotCalledAnswerNotSupported) {
    const MMRESULT no = MMSYSERR_NOTSUPPORTED;
    // The arguments are null and zero throughout, yet the answer wanted is "not supported" and not
    // "invalid parameter": these entry points must answer before they judge their arguments.
    EXPECT_EQ(acm.acmMetrics(nullptr, 0, nullptr), no);
    EXPECT_EQ(acm.acmDriverEnum(nullptr, 0, 0), no);
    EXPECT_EQ(acm.acmDriverDetailsA(nullptr, nullptr, 0), no);
    EXPECT_EQ(acm.acmDriverAddA(nullptr, nullptr, 0, 0, 0), no);
    EXPECT_EQ(acm.acmDriverRemove(nullptr, 0), no);
    EXPECT_EQ(acm.acmDriverOpen(nullptr, nullptr, 0), no);
    EXPECT_EQ(acm.acmDriverClose(nullptr, 0), no);
    // This call returns a pointer-sized result instead of an MMRESULT, so the expected code is
    // widened to the same type.
    EXPECT_EQ(acm.acmDriverMessage(nullptr, 0, 0, 0), static_cast<intptr_t>(no));
    EXPECT_EQ(acm.acmDriverID(nullptr, nullptr, 0), no);
    EXPECT_EQ(acm.acmDriverPriority(nullptr, 0, 0), no);
    EXPECT_EQ(acm.acmFormatTagDetailsA(nullptr, nullptr, 0), no);
    EXPECT_EQ(acm.acmFormatTagEnumA(nullptr, nullptr, nullptr, 0, 0), no);
    EXPECT_EQ(acm.acmFormatChooseA(nullptr), no);
    EXPECT_EQ(acm.acmFormatDetailsA(nullptr, nullptr, 0), no);
    EXPECT_EQ(acm.acmFormatEnumA(nullptr, nullptr, nullptr, 0, 0), no);
    EXPECT_EQ(acm.acmFilterTagDetailsA(nullptr, nullptr, 0), no);
    EXPECT_EQ(acm.acmFilterTagEnumA(nullptr, nullptr, nullptr, 0, 0), no);
    EXPECT_EQ(acm.acmFilterChooseA(nullptr), no);
    EXPECT_EQ(acm.acmFilterDetailsA(nullptr, nullptr, 0), no);
    EXPECT_EQ(acm.acmFilterEnumA(nullptr, nullptr, nullptr, 0, 0), no);
    EXPECT_EQ(acm.acmStreamReset(nullptr, 0), no);
}

} // namespace
