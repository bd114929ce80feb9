// How a title is written into the index: on one line, in capitals.
#pragma once

#include <string>
#include <string_view>

// Appends `title` (valid UTF-8) to `out` upper-cased with Unicode's full,
// locale-free case mapping (ß becomes SS), as the program upper-cases the
// words a user types, so that typed words find the title. Every control
// character (C0, DEL and C1) and Unicode line or paragraph separator
// becomes a space first:
// a tab would move the cut between identifier and title, a line break would
// split the film in two, and byte 26 ends an index file when it is read.
// False, with `out` unchanged, when the text is not valid UTF-8.
bool AppendIndexTitle(std::string& out, std::string_view title);
