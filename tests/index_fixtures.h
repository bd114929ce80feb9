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

// `text` as one gzip member, in memory.
inline std::string GzipBytes(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
    z_stream zip{};
    if (deflateInit2(&zip, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string bytes(deflateBound(&zip, uLong(text.size())) + 32, '\0');
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zip.avail_in = uInt(text.size());
    zip.next_out = reinterpret_cast<Bytef*>(bytes.data());
    zip.avail_out = uInt(bytes.size());
    const int code = deflate(&zip, Z_FINISH);
    bytes.resize(zip.total_out);
    deflateEnd(&zip);
    return code == Z_STREAM_END ? bytes : std::string();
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
