// The one way the program writes a file: the bytes go to a scratch file in
// the target's own folder (a file without a name where the filesystem makes
// one, so that a killed writer leaves nothing), which is forced to the disk,
// named, and renamed over the target, and the folder is forced to the disk after the rename. A writer
// that fails half-way, or a process killed at any moment, leaves the old
// file whole or the new one whole, never an empty or partial one, even
// after a power cut (a rename over a file that was never synced can leave
// it empty on ext4 and XFS).
//
// Errors are values: the system error of the first failure. Callers above
// turn it into their own answer (the image library's 0, the dialog's file
// exception, a plug-in's text).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <sys/stat.h>

class CAtomicFile {
public:
    enum Access {
        shared,  // a new file gets 0644 (less what the umask takes); a replaced one keeps its mode
        secret,  // 0600 always: a key or a token
    };

    // Opens the scratch file. A target that is a symbolic link is written
    // through: the file the link names is replaced, the link stays. A device
    // or a pipe holds no file to keep and is written in place. IsOpen() is
    // false when the target may not be written (a directory, a read-only
    // file, a link to nothing) or the scratch file cannot be made.
    explicit CAtomicFile(std::string target, Access kind = shared);
    // Removes the scratch file unless Commit put it in place.
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    std::FILE* file() const { return m_file; }

    // Appends bytes; false (and Error set) when the write failed.
    bool Write(const void* data, std::size_t size);

    // Flushes, syncs and closes the scratch file, so that several files can
    // be complete on the disk before the first of them takes its name.
    // False (and Error set) on failure; Commit then fails too.
    bool Finish();

    // Finishes the scratch file if need be, renames it over the target and
    // syncs the folder. False when that, or any earlier write on
    // file(), failed: the scratch file is then removed and the target stays
    // as it was.
    bool Commit();

    // For a file that may be lost in a crash because its reader checks it
    // and makes it again (a cache entry): neither the file nor its folder is
    // forced to the disk, which spares a writer waiting on the disk twice.
    // The rename still replaces it whole for every reader while the system
    // runs. Call before Finish or Commit.
    void SkipSync() { m_sync = false; }

    // The errno value of the first failure, 0 while all is well.
    int Error() const { return m_error; }
    // The failure is a symbolic link that names no file (Error is ENOENT).
    bool DanglingLink() const { return m_danglingLink; }
    // The file that is replaced, after any symbolic link.
    const std::string& Target() const { return m_target; }

private:
    void Open(Access mode);
    void Adopt(int fd, Access kind, const struct stat* existing);
    bool LinkAnonymous();
    void Fail(int error);
    void Abandon();

    std::string m_target;
    std::string m_scratch;
    std::FILE* m_file = nullptr;
    int m_anonymous = -1;  // the O_TMPFILE scratch, named only at commit
    bool m_finished = false;
    bool m_inPlace = false;
    bool m_danglingLink = false;
    bool m_sync = true;
    int m_error = 0;
};

// The whole of `bytes` as the new content of `target`. The errno value of
// the failure, or 0; `danglingLink` is set when the target was a link to
// nothing.
int WriteFileAtomically(const std::string& target, std::string_view bytes,
                        CAtomicFile::Access access = CAtomicFile::shared, bool* danglingLink = nullptr);

// Forces a folder's entries (a rename, a new name) to the disk. Errors are
// ignored: the file itself is already safe and nothing can be undone.
void SyncDirectory(const std::string& directory);

// Removes the scratch files ".talvore-<pid>-….tmp" of `directory` that no
// writer will finish: its process is gone, or the file is a day old and no
// writer holds its lock. Links and anything but files are left alone.
void RemoveStaleScratchFiles(const std::string& directory);
