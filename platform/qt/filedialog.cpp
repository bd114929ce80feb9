#include "platform/qt/filedialog.h"

#include <QDir>
#include <QFileDialog>

namespace {

std::optional<QString> ShowQtSaveDialog(const SaveFileRequest& request) {
    const std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(request);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return chosen.first();
}

SaveFileSink& CurrentSink() {
    static SaveFileSink sink = ShowQtSaveDialog;
    return sink;
}

}  // namespace

std::unique_ptr<QFileDialog> MakeSaveFileDialog(const SaveFileRequest& request) {
    auto dialog = std::make_unique<QFileDialog>(request.parent, request.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(request.filters);
    if (!request.filters.isEmpty()) dialog->selectNameFilter(request.filters.first());
    dialog->setDefaultSuffix(request.defaultSuffix);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog->setDirectory(request.directory.isEmpty() ? QDir::currentPath() : request.directory);
    dialog->selectFile(request.initialName);
    return dialog;
}

std::optional<QString> GetSaveFileName(const SaveFileRequest& request) { return CurrentSink()(request); }

SaveFileSink SetSaveFileSink(SaveFileSink sink) {
    SaveFileSink previous = std::move(CurrentSink());
    CurrentSink() = sink ? std::move(sink) : SaveFileSink(ShowQtSaveDialog);
    return previous;
}

ScopedSaveFileAnswer::ScopedSaveFileAnswer(std::optional<QString> answer) : m_answer(std::move(answer)) {
    m_previous = SetSaveFileSink([this](const SaveFileRequest& request) {
        m_requests.push_back(request);
        return m_answer;
    });
}

ScopedSaveFileAnswer::~ScopedSaveFileAnswer() { SetSaveFileSink(std::move(m_previous)); }
