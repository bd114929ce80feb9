#include "platform/qt/filedialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>

namespace {

// Qt's save dialog that saves under the name the user typed, completed by
// the request's rule, and asks about replacing that file, not another.
class CSaveFileDialog : public QFileDialog {
public:
    explicit CSaveFileDialog(const SaveFileRequest& request)
        : QFileDialog(request.parent, request.title), m_completeName(request.completeName) {}

    const QString& Chosen() const { return m_chosen; }

protected:
    void accept() override;

private:
    // The path as the user typed it in the dialog's directory, before completion.
    QString TypedPath() const;
    QLineEdit* NameField() const;

    std::function<QString(const QString&)> m_completeName;
    QString m_chosen;
};

QString CSaveFileDialog::TypedPath() const {
    const QString typed = NameField() ? NameField()->text() : QString();
    if (typed.isEmpty()) return QString();
    // "~" is Qt's to expand; anything else is a name in the dialog's
    // directory, double quotes included (Qt reads "a" "b" as two names and
    // LE "PARRAIN" II as PARRAIN alone).
    if (typed.startsWith(u'~') && !typed.contains(u'"')) {
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : files.first();
    }
    return directory().filePath(typed);
}

QLineEdit* CSaveFileDialog::NameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

void CSaveFileDialog::accept() {
    const QString typed = TypedPath();
    if (typed.isEmpty()) return QFileDialog::accept();
    if (QFileInfo(typed).isDir()) {
        // The name of a directory opens it.
        setDirectory(typed);
        NameField()->clear();
        return;
    }
    const QString intended = m_completeName ? m_completeName(typed) : typed;
    const QStringList qtFiles = selectedFiles();
    if (!qtFiles.isEmpty() && qtFiles.first() == intended) {
        // Qt reads the name as intended: its own checks and question stand.
        m_chosen = intended;
        QFileDialog::accept();
        return;
    }
    const QFileInfo info(intended);
    if (info.isDir()) {
        setDirectory(info.absoluteFilePath());
        return;
    }
    if (info.exists() && !testOption(DontConfirmOverwrite)) {
        // Qt's own question, in Qt's own words (translated with Qt's catalogue).
        const QString question = QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName());
        if (QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    m_chosen = intended;
    QDialog::accept();
}

// "Name (*.a *.b)" as Qt's dialog takes it: the label kept whole, the
// patterns repeated after it (the dialog shows the label alone), "*.*" as "*".
QString PlatformFilter(const QString& filter) {
    static const QRegularExpression withPatterns(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
    const QRegularExpressionMatch match = withPatterns.match(filter);
    if (!match.hasMatch()) return filter;
    QStringList patterns = match.captured(2).split(QRegularExpression(QStringLiteral("[ ;]")), Qt::SkipEmptyParts);
    for (QString& pattern : patterns)
        if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
    return filter + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

std::optional<QString> ShowQtSaveDialog(const SaveFileRequest& request) {
    const std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(request);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QString chosen = ChosenSavePath(*dialog);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

SaveFileSink& CurrentSink() {
    static SaveFileSink sink = ShowQtSaveDialog;
    return sink;
}

}  // namespace

std::unique_ptr<QFileDialog> MakeSaveFileDialog(const SaveFileRequest& request) {
    auto dialog = std::make_unique<CSaveFileDialog>(request);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const QString& filter : request.filters) filters << PlatformFilter(filter);
    dialog->setNameFilters(filters);
    if (!filters.isEmpty()) dialog->selectNameFilter(filters.first());
    dialog->setDefaultSuffix(request.defaultSuffix);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog->setDirectory(request.directory.isEmpty() ? QDir::currentPath() : request.directory);
    dialog->selectFile(request.initialName);
    return dialog;
}

QString ChosenSavePath(const QFileDialog& dialog) {
    if (const auto* ours = dynamic_cast<const CSaveFileDialog*>(&dialog)) return ours->Chosen();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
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

namespace {

std::optional<QString> ShowQtOpenDialog(const OpenFileRequest& request) {
    QFileDialog dialog(request.parent, request.title, request.directory);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (request.folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(request.filters);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

OpenFileSink& CurrentOpenSink() {
    static OpenFileSink sink = ShowQtOpenDialog;
    return sink;
}

}  // namespace

std::optional<QString> GetOpenFileName(const OpenFileRequest& request) { return CurrentOpenSink()(request); }

OpenFileSink SetOpenFileSink(OpenFileSink sink) {
    OpenFileSink previous = std::move(CurrentOpenSink());
    CurrentOpenSink() = sink ? std::move(sink) : OpenFileSink(ShowQtOpenDialog);
    return previous;
}
