// Binding the codec manager: from the program folder with every entry point,
// and the libraries that must leave it unavailable without harm to PCM.

#include "AcmChainSupport.h"
#include "audio/mpeg/MMACMSup.h"

#include <gtest/gtest.h>

namespace {

TEST(ACMBindingTest, BindsTheProgramFoldersLibraryWithAll29EntryPoints) {
    TACMBinding& acm = ACM();
    ASSERT_TRUE(acm.Available()) << acm.Error();
    EXPECT_TRUE(ACMAvailable());
    EXPECT_EQ(acm.BoundCount(), 29);
    EXPECT_EQ(acm.Path(), std::string(SONIVUE_BIN_DIR "/") + MSACM32_LIBRARY_NAME);
    EXPECT_NE(acm.acmStreamUnprepareHeader, nullptr) << "the last of the binding order";
}

TEST(ACMBindingTest, LibrariesThatCannotServeLeaveTheManagerUnavailable) {
    // (A folder without any library is tried where none is loaded yet:
    // audio_acm_absent_tests.)
    struct Case {
        const char* name;
        std::string folder;
        bool present;
        int bound;
    } cases[] = {
        {"no acmGetVersion", FAKE_ACM_UNVERSIONED_DIR, false, 0},
        {"version 1.02", FAKE_ACM_OLD_DIR, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto binding = TACMBinding::Bind(c.folder);
        EXPECT_EQ(binding->Present(), c.present);
        EXPECT_FALSE(binding->Available());
        EXPECT_FALSE(binding->Error().empty());
        EXPECT_EQ(binding->BoundCount(), c.bound);
        // The fake's acmStreamOpen says yes to anything: it must not be bound.
        EXPECT_EQ(binding->acmStreamOpen, nullptr);
    }
}

} // namespace
