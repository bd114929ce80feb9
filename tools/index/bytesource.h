// Where the compressed bytes of a list come from: a file, a pipe, or a
// download. The line reader pulls from one of these and never needs to seek,
// so a pipe or a transfer in progress reads like a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CByteSource {
public:
    virtual ~CByteSource() = default;

    // Up to `room` bytes into `into`: the count, 0 at the end of the data,
    // -1 on a failure (error() then names the cause, not the source).
    virtual long Read(char* into, std::size_t room) = 0;
    const std::string& error() const { return m_error; }
    // Bytes handed out so far, and the whole size when known (0 otherwise).
    std::uint64_t delivered() const { return m_delivered; }
    virtual std::uint64_t size() const = 0;
    // Asks a Read that waits (on a network) to give up soon; may be called
    // from another thread.
    void Abort() { m_aborted = true; }

protected:
    std::atomic<bool> m_aborted{false};
    long Fail(std::string cause) {
        m_error = std::move(cause);
        return -1;
    }
    std::uint64_t m_delivered = 0;
    std::string m_error;
};

// A file named on the command line, or standard input for "-".
class CFileByteSource final : public CByteSource {
public:
    explicit CFileByteSource(const std::string& path);
    ~CFileByteSource() override;
    CFileByteSource(const CFileByteSource&) = delete;
    CFileByteSource& operator=(const CFileByteSource&) = delete;

    // False with error() set when it cannot be opened or is a directory.
    bool Open();
    long Read(char* into, std::size_t room) override;
    std::uint64_t size() const override { return m_size; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_owned = false;  // standard input stays open
    std::uint64_t m_size = 0;
};
