#pragma once
// A stand-in for the main window in the language tests: a top-level window
// named "preview" holding controls named as the main window's, with their
// Greek texts, and its language component Language1 with the main window's
// Properties. Also a fixture store folder and program folder for each test.

#include "lang/Lang.h"
#include "lang/PreviewTexts.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Test messages show texts as UTF-8.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

class TestPreview {
public:
    TestPreview();
    ~TestPreview();

    QWidget* window() const { return window_.get(); }
    TLanguage& language() const { return *language_; }
    // The current text behind a Properties line (a tool tip or a label's text).
    QString text(const char* line) const;
    // Every line whose text is not the built-in Greek one.
    std::vector<std::string> changedLines() const;

private:
    std::unique_ptr<QWidget> window_;
    TLanguage* language_; // owned by the window
};

// Points the store (XDG_CONFIG_HOME) and the program folder at fixture folders
// for the lifetime of the object.
class FixtureFolders {
public:
    FixtureFolders();
    ~FixtureFolders();
    const TempDir& config() const { return config_; }
    const TempDir& program() const { return program_; }
    std::string storePath() const { return config_ / "sonivue/registry.reg"; }

private:
    TempDir config_;
    TempDir program_;
    ScopedEnv store_{"XDG_CONFIG_HOME", config_.path().c_str()};
};
