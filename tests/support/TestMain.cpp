// The main of every test program: the program folder is the build's bin/, so
// what the program loads at run time is found as it will be found there.

#include "platform/ProgramDir.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    platform::OverrideProgramDir(SONIVUE_BIN_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
