/*
 * Does the process and file system work behind the tests: finding directories, reading and writing
 * whole files, and changing process settings for a while. The scoped classes act in their
 * constructors and undo it in their destructors, so nested ones must end in reverse order. The
 * current directory, the file size limit and the SIGXFSZ handler belong to the whole process, so
 * other threads feel the change too. The address space cap is confined to a forked child and ends
 * with it.
 */
#include "tests/support/testsupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

fs::path TestDataDir() {
    if (const char* env = std::getenv("TALVORE_TESTDATA")) return env;
    return TALVORE_TESTDATA_DIR;
}

int RunWithAddressSpace(std::size_t addressBytes, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!kUnderShadowSanitizer) {
            const rlimit limit{rlim_t(addressBytes), rlim_t(addressBytes)};
            setrlimit(RLIMIT_AS, &limit);
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice. Only the low eight bits of the result survive: 256
        // arrives as 0.
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

fs::path FixturesDir() { return TALVORE_TEST_FIXTURES_DIR; }

fs::path BinaryDir() { return TALVORE_BINARY_DIR; }

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("talvore-test-" + std::to_string(rd()));
        std::error_code ec;
        // A name already taken gives false, so another is drawn instead of sharing a directory.
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The walk yields only what lies below m_path, so the root needs its own call.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const fs::path& directory) : m_previous(fs::current_path()) {
    fs::current_path(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code ignored;
    fs::current_path(m_previous, ignored);
}

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    m_savedCurrent = limit.rlim_cur;
    // Ignored before the limit drops, since the signal's default action ends the process.
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves; an unprivileged process could not raise a lowered hard limit
    // again.
    limit.rlim_cur = rlim_t(bytes);
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = rlim_t(m_savedCurrent);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, m_savedHandler);
}

std::vector<unsigned char> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
