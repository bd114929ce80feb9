// The film sheet file (temp.film, and every saved .film): eight lines of
// text, title first. Plain C++ without Qt, so that fuzzers can use it alone.
#pragma once

#include "platform/textfile.h"

#include <array>

constexpr int kSheetLineCount = 8;
using SheetLines = std::array<CString, kSheetLineCount>;

// Opens a sheet for reading as text; false, with no message, when it cannot be opened.
bool OpenSheetFile(const CString& fileName, CStdioFile& sheet);

// The first eight lines, without their line ends; lines the file does not
// have are empty, lines after the eighth are not read. Throws CFileException
// when the file cannot be read.
SheetLines ReadSheetLines(CStdioFile& sheet);

// Both steps; false, leaving `lines` as they were, when the file cannot be
// opened or read.
bool ReadSheetFile(const CString& fileName, SheetLines& lines);
