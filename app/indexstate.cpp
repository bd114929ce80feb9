#include "app/indexstate.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor it holds.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString SystemCause(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Lines of an index: one film each (blank lines aside), counted from line
// feed to line feed rather than byte by byte. False on a read error.
bool CountIndexLines(int fd, const std::atomic<bool>& stop, qint64& lines) {
    lines = 0;
    bool lineOpen = false;  // the line under way holds a byte other than CR
    static constexpr std::size_t kBlock = 1 << 20;
    const std::unique_ptr<char[]> block(new char[kBlock]);
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) break;
        const ssize_t got = ::read(fd, block.get(), kBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        const char* p = block.get();
        const char* const end = p + got;
        while (p < end) {
            const auto* feed = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* const lineEnd = feed ? feed : end;
            if (!lineOpen) lineOpen = std::any_of(p, lineEnd, [](char c) { return c != '\r'; });
            if (!feed) break;
            if (lineOpen) ++lines;
            lineOpen = false;
            p = feed + 1;
        }
    }
    lines += lineOpen ? 1 : 0;
    return true;
}

}  // namespace

IndexState ReadIndexState(const QString& path, const std::atomic<bool>& stop) {
    IndexState state;
    // Without waiting: a named pipe would otherwise hold the open until a writer came.
    const CFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return state;
        state.kind = IndexState::Kind::unreadable;
        state.cause = SystemCause(errno);
        return state;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        state.kind = IndexState::Kind::unreadable;
        state.cause = SystemCause(errno);
        return state;
    }
    if (!S_ISREG(info.st_mode)) {
        state.kind = IndexState::Kind::notAFile;
        return state;
    }
    // A regular file: its reads go on as reads of a file do.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (!CountIndexLines(fd.get(), stop, state.films)) {
        state.kind = IndexState::Kind::unreadable;
        state.cause = SystemCause(errno);
        return state;
    }
    state.kind = IndexState::Kind::index;
    state.modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
    return state;
}

CIndexStateReader::~CIndexStateReader() {
    if (m_stop) m_stop->store(true);
}

void CIndexStateReader::Read(const QString& path) {
    if (m_stop) m_stop->store(true);
    m_stop = std::make_shared<std::atomic<bool>>(false);
    const int serial = ++m_serial;
    m_reading = true;
    auto result = std::make_shared<IndexState>();
    QThread* thread = QThread::create([path, stop = m_stop, result] { *result = ReadIndexState(path, *stop); });
    // The thread object lives here and goes when its thread has ended; the
    // report is dropped with this reader, or by a newer Read.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, serial, result] {
        if (serial != m_serial) return;
        m_reading = false;
        emit StateRead(*result);
    });
    thread->start();
}
