// What the index-update dialog says of the index in place, read off the
// window's thread: an index may hold millions of lines, or be something
// planted in its place (a named pipe opened plainly would wait forever for
// a writer).
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

struct IndexState {
    enum class Kind { none, notAFile, unreadable, index };
    Kind kind = Kind::none;
    qint64 films = 0;    // its lines holding anything but CRs
    QDateTime modified;  // kind index
    QString cause;       // kind unreadable: the system's words
};

// Reads the index at `path`: opened without waiting, it must be a regular
// file, whose lines are then counted, until `stop` is set (the films are
// then those counted so far).
IndexState ReadIndexState(const QString& path, const std::atomic<bool>& stop);

// Runs ReadIndexState on a thread of its own and reports on the thread
// that made it. A newer Read, or the reader's end, drops what an older one
// would have reported, and stops its count; a thread still counting is left
// to end on its own rather than waited for.
class CIndexStateReader : public QObject {
    Q_OBJECT

public:
    explicit CIndexStateReader(QObject* parent = nullptr) : QObject(parent) {}
    ~CIndexStateReader() override;

    void Read(const QString& path);
    bool IsReading() const { return m_reading; }

signals:
    void StateRead(const IndexState& state);

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    int m_serial = 0;
    bool m_reading = false;
};
