// The application object of the language tests, on the offscreen platform, and
// a store folder of their own: no test reads or writes the user's settings.

#include "common/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class QtTestApp : public testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        config_ = std::make_unique<TempDir>();
        ::setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        config_.reset();
    }

private:
    int argc_ = 1;
    char name_[16] = "lang_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TempDir> config_;
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const gQtTestApp =
    testing::AddGlobalTestEnvironment(new QtTestApp);

} // namespace
