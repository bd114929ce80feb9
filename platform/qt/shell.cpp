#include "platform/qt/shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

void OpenWithDesktop(const QUrl& url) { QDesktopServices::openUrl(url); }

ShellSink& CurrentSink() {
    static ShellSink sink = OpenWithDesktop;
    return sink;
}

QUrl FileUrl(const std::string& path) {
    const QByteArray bytes(path.data(), qsizetype(path.size()));
    if (path.empty() || path[0] != '/')
        return QUrl::fromLocalFile(QFileInfo(QFile::decodeName(bytes)).absoluteFilePath());
    // Percent-encoded from the bytes themselves: a directory whose name is not
    // UTF-8 has no exact text, and its bytes must reach the opener unchanged.
    // Everything but the separators is escaped, so '#', '?' and spaces stay
    // in the path.
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

}  // namespace

void ShellOpenFile(const std::string& path) { CurrentSink()(FileUrl(path)); }

ShellSink SetShellSink(ShellSink sink) {
    ShellSink previous = std::move(CurrentSink());
    CurrentSink() = sink ? std::move(sink) : ShellSink(OpenWithDesktop);
    return previous;
}
