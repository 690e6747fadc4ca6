// The application object of the window tests, made before the first test
// and removed after the last. With SONIVUE_TEST_SCALE_FACTOR the screen has
// that many device pixels to a device-independent one.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtApplication final : public ::testing::Environment {
public:
    void SetUp() override {
#ifdef SONIVUE_TEST_SCALE_FACTOR
        qputenv("QT_SCALE_FACTOR", SONIVUE_TEST_SCALE_FACTOR);
#endif
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
    }

private:
    int argc_ = 1;
    char name_[20] = "app_window_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const gApp =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

} // namespace
