#include "platform/qt/shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace {

void OpenWithDesktop(const QUrl& url) { QDesktopServices::openUrl(url); }

ShellSink& CurrentSink() {
    static ShellSink sink = OpenWithDesktop;
    return sink;
}

}  // namespace

void ShellOpenFile(const std::string& path) {
    // decodeName turns the file system's bytes into the name Qt gives back to
    // the system unchanged; fromLocalFile escapes '#', '?', spaces and the like.
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray(path.data(), qsizetype(path.size()))));
    CurrentSink()(url);
}

ShellSink SetShellSink(ShellSink sink) {
    ShellSink previous = std::move(CurrentSink());
    CurrentSink() = sink ? std::move(sink) : ShellSink(OpenWithDesktop);
    return previous;
}
