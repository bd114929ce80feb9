// What the index tool's tests share: gzip files written with zlib, and runs
// of the tool in this process with its streams caught.
#pragma once

#include "tools/index/indexcommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

namespace indexfixtures {

inline void WriteGzip(const std::filesystem::path& path, const std::string& text) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    if (!text.empty()) {
        EXPECT_EQ(gzwrite(file, text.data(), unsigned(text.size())), int(text.size()));
    }
    EXPECT_EQ(gzclose(file), Z_OK);
}

inline std::string ReadStream(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
    return text;
}

struct ToolRun {
    int code = -1;
    std::string out;  // the index, when no -o was given
    std::string err;  // messages and the closing count
};

inline ToolRun RunTool(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ToolRun run;
    run.code = RunIndexTool(args, out, err);
    run.out = ReadStream(out);
    run.err = ReadStream(err);
    return run;
}

// The last line of the messages: the count every run ends with.
inline std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    return trimmed.substr(trimmed.find_last_of('\n') + 1);
}

}  // namespace indexfixtures
