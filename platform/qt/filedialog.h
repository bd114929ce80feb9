// The platform's dialog for saving a file. The program shows Qt's file
// dialog; tests install a sink that answers in its place, so nothing blocks.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

struct SaveFileRequest {
    QWidget* parent = nullptr;  // the owner window
    QString title;
    QStringList filters;        // "Name (*.ext)", the first one selected; "*.*" lists every file
    QString defaultSuffix;      // given to a name typed without an extension
    QString initialName;
    QString directory;          // where the dialog opens; empty: the current directory
    bool confirmOverwrite = true;
    // The path that a confirmed path stands for (the program's own rule for
    // names without an extension, say); the overwrite question concerns that
    // path. Empty: the path as confirmed.
    std::function<QString(const QString&)> completeName;
};

// The chosen path, or nothing when the user cancels.
using SaveFileSink = std::function<std::optional<QString>(const SaveFileRequest&)>;

// Asks through the current sink.
std::optional<QString> GetSaveFileName(const SaveFileRequest& request);

// Installs a sink and returns the one it replaces; an empty sink restores Qt's dialog.
SaveFileSink SetSaveFileSink(SaveFileSink sink);

// Qt's own dialog (never the desktop's: only Qt's lets the program check the
// name that will be written before it asks about replacing a file), set up
// for the request, not yet shown. Its label for each filter is the request's;
// the pattern "*.*" becomes "*", which also lists names without a dot.
std::unique_ptr<QFileDialog> MakeSaveFileDialog(const SaveFileRequest& request);

// The path that the dialog's user chose: the file name as typed in the
// dialog's directory, even where Qt reads a typed name otherwise (it takes
// double quotes for separators of several names), then completed by the
// request's rule. Empty while nothing was confirmed.
QString ChosenSavePath(const QFileDialog& dialog);

// Answers every request with `answer` while it lives and keeps the requests.
class ScopedSaveFileAnswer {
public:
    explicit ScopedSaveFileAnswer(std::optional<QString> answer);
    ~ScopedSaveFileAnswer();
    ScopedSaveFileAnswer(const ScopedSaveFileAnswer&) = delete;
    ScopedSaveFileAnswer& operator=(const ScopedSaveFileAnswer&) = delete;

    void SetAnswer(std::optional<QString> answer) { m_answer = std::move(answer); }
    const std::vector<SaveFileRequest>& requests() const { return m_requests; }

private:
    std::optional<QString> m_answer;
    std::vector<SaveFileRequest> m_requests;
    SaveFileSink m_previous;
};

// The platform's dialog for opening one existing file, with a sink of its
// own as the save dialog has.
struct OpenFileRequest {
    QWidget* parent = nullptr;
    QString title;
    QStringList filters;   // "Name (*.ext *.EXT)", the first one selected
    QString directory;     // where the dialog opens; empty: the current directory
    bool folder = false;   // a folder is chosen, not a file (the filters are then unused)
};

using OpenFileSink = std::function<std::optional<QString>(const OpenFileRequest&)>;

// The chosen file, or nothing when the user cancels.
std::optional<QString> GetOpenFileName(const OpenFileRequest& request);

// Installs a sink and returns the one it replaces; an empty sink restores Qt's dialog.
OpenFileSink SetOpenFileSink(OpenFileSink sink);
