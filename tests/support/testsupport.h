// Small helpers shared by the tests: where the public conformance pictures
// are, a scratch directory that removes itself, and whole-file I/O.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Whether the tests run under AddressSanitizer or ThreadSanitizer, whose
// shadow memory takes more address space than a test that caps it
// (RLIMIT_AS) allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderShadowSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderShadowSanitizer = true;
#else
constexpr bool kUnderShadowSanitizer = false;
#endif
#else
constexpr bool kUnderShadowSanitizer = false;
#endif

// Runs `body` in a child process whose address space is capped at
// `addressBytes` (not under those sanitizers), so that an allocation too
// large fails there instead of passing unnoticed; returns the exit status
// `body` returned, or -1 when the child crashed.
int RunWithAddressSpace(std::size_t addressBytes, const std::function<int()>& body);

// ../shared/testdata, or the path named by TALVORE_TESTDATA in the environment.
std::filesystem::path TestDataDir();
// Skips the current test with a clear message when the shared pictures are absent.
#define REQUIRE_TESTDATA(sub)                                                         \
    do {                                                                              \
        if (!std::filesystem::exists(::testsupport::TestDataDir() / (sub)))           \
            GTEST_SKIP() << "shared test data not found: "                            \
                         << (::testsupport::TestDataDir() / (sub)).string();          \
    } while (0)

// The project's own small fixtures (tests/data).
std::filesystem::path FixturesDir();
// Where the program and its plug-ins are built.
std::filesystem::path BinaryDir();

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// While it lives, the process works in `directory`, as the program works in
// its start-up directory; the previous current directory comes back after.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& directory);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

// While it lives, files may not grow past `bytes` (the soft limit), and a
// write past it fails with EFBIG instead of ending the process: the tests'
// stand-in for a full disk. The previous limit and signal handler come back
// when it ends.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(unsigned long long bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
    unsigned long long m_savedCurrent = 0;
    void (*m_savedHandler)(int) = nullptr;
    bool m_active = false;
};

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void WriteText(const std::filesystem::path& path, const std::string& text);
std::string ReadText(const std::filesystem::path& path);

}  // namespace testsupport
