#pragma once

// File names on this system are bytes, which need not be UTF-8; the window's boxes hold
// text. Qt's own conversion (QFile::encodeName / decodeName) puts U+FFFD for each byte that
// is not UTF-8, and that name opens nothing. Here such a byte is kept in the text as one of
// the code points U+DC80..U+DCFF (the byte's value plus 0xDC00, which no UTF-8 text holds),
// so that a name goes from the box to open() with the bytes it came with.

#include <string>

#include <QString>

namespace kolvard {

QString FileNameToText(const std::string& bytes);
std::string TextToFileName(const QString& text);

// A name as Qt's file dialog gives it, with U+FFFD for bytes that are not UTF-8, back as
// the bytes of the file it names: each part of the path that holds U+FFFD is looked up in
// its folder, and taken when exactly one entry there reads as it. Parts found nowhere are
// kept as they are.
std::string DialogNameToFileName(const QString& name);

}  // namespace kolvard
