#pragma once
// Texts as the window shows them: a path's exact bytes as text (and, from
// ShownColumns.h, the few lines of many that may be the widest).
//
// Thread: any.

#include "ShownColumns.h"

#include <QString>

#include <string_view>

// The whole path as text: what is valid UTF-8 as its characters, each other
// byte as \xNN (two capital hex digits), so that two paths that differ only
// in such bytes read differently.
QString WholePathText(std::string_view bytes);
