// The application object of a Qt test program (sonivue_test(... QT)): made
// before the first test and removed after the last, on the offscreen
// platform, with a store folder of its own, so that no test reads or writes
// the user's settings. With SONIVUE_TEST_SCALE_FACTOR the screen has that
// many device pixels to a device-independent one.

#include "support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class QtTestApp final : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef SONIVUE_TEST_SCALE_FACTOR
        ::setenv("QT_SCALE_FACTOR", SONIVUE_TEST_SCALE_FACTOR, 1);
#endif
        config_ = std::make_unique<TempDir>();
        ::setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        config_.reset();
    }

private:
    std::string name_ = SONIVUE_TEST_PROGRAM;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    std::unique_ptr<TempDir> config_;
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const gQtTestApp =
    ::testing::AddGlobalTestEnvironment(new QtTestApp);

} // namespace
