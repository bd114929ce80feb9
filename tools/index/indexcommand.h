// The talvore-index command line: which list to read, the options, the
// messages and the exit code.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

// Exit codes: the index was written; the input could not be read, or
// nothing could be written (any index already there is kept); the command
// line was wrong.
enum : int { kIndexWritten = 0, kIndexFailed = 1, kIndexUsage = 2 };

// Set from a signal handler to stop a run cleanly: the scratch file is then
// removed and the old index kept.
extern volatile std::sig_atomic_t g_indexInterrupted;

// Runs the tool with `args` (the words after the program's name). The index
// goes to `out` unless "-o" names a file; messages, the progress bar (only
// when `err` is a terminal) and the closing count go to `err`.
int RunIndexTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
