#pragma once
// What a call throws, for tables of error cases.

#include <functional>
#include <string>

// The text of the E that `f` throws, or "no error" when it throws none.
// Anything else it throws passes through.
template <class E>
std::string WhatThrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}
