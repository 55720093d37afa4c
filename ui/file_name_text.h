#pragma once

// The window's side of file names as bytes (core/file_name_text.h): names from Qt's file
// dialog.

#include <string>

#include <QString>

#include "core/file_name_text.h"

namespace kolvard {

// A name as Qt's file dialog gives it, with U+FFFD for bytes that are not UTF-8, back as
// the bytes of the file it names: each part of the path that holds U+FFFD is looked up in
// its folder, and taken when exactly one entry there reads as it. Parts found nowhere are
// kept as they are.
std::string DialogNameToFileName(const QString& name);

}  // namespace kolvard
