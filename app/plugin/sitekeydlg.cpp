/*
 * Asks the user for a site's key and has the site's plug-in check it without holding up the
 * window. ChooseKeySite yields the site name that RunSiteKeyDialog takes, and RunSiteKeyDialog
 * opens CSiteKeyDlg when the plug-in has both key exports. In the dialog a check goes from OnCheck
 * to the worker and comes back through OnCheckEnd, while ShowChecking switches the controls at
 * both ends. A kept key closes the dialog; a refusal, a failure or a cancel leaves it open for
 * another try.
 */
#include "app/plugin/sitekeydlg.h"

#include "app/modal.h"
#include "app/plugin/pluginworker.h"
#include "platform/message.h"
#include "platform/qt/utf8text.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {

void Name(QWidget* widget, const char* name) { widget->setObjectName(QString::fromLatin1(name)); }

}  // namespace

bool SiteTakesKey(const CString& site) {
    const std::optional<CSiteExports> exports = FindSiteExportsOf(site);
    return exports && exports->keyPrompt && exports->setKey;
}

CString ChooseKeySite(QWidget* parent) {
    const std::vector<CSiteExports> sites = FindKeySites();
    if (sites.empty()) {
        AfxMessageBox("Aucun module de site installé ne demande de clé.", MB_ICONINFORMATION);
        return CString();
    }
    if (sites.size() == 1) return sites.front().site;
    QStringList names;
    for (const CSiteExports& site : sites) names << Utf8Text(site.site);
    QInputDialog choice(parent);
    choice.setObjectName(QStringLiteral("IDD_SITEKEYS"));
    choice.setWindowTitle(QStringLiteral("Clés des sites"));
    choice.setLabelText(QStringLiteral("Site :"));
    choice.setComboBoxItems(names);
    choice.setComboBoxEditable(false);
    if (RunModal(choice) != QDialog::Accepted) return CString();
    // The box is not editable, so the text is one of the names listed above; it goes back to UTF-8
    // because site names are kept as bytes.
    const QByteArray chosen = choice.textValue().toUtf8();
    return CString(chosen.constData(), std::size_t(chosen.size()));
}

bool RunSiteKeyDialog(const CString& site, QWidget* parent) {
    const std::optional<CSiteExports> exports = FindSiteExportsOf(site);
    // The exports are looked up here again rather than through SiteTakesKey, because the dialog
    // needs them. The false returned here looks to the caller just like a dialog the user closed.
    if (!exports || !exports->keyPrompt || !exports->setKey) return false;
    CSiteKeyDlg keyDlg(*exports, parent);
    return RunModal(keyDlg) == QDialog::Accepted;
}

CSiteKeyDlg::CSiteKeyDlg(const CSiteExports& site, QWidget* parent)
    : QDialog(parent), m_site(site), m_pWorker(new CPluginWorker(this)) {
    setObjectName(QStringLiteral("IDD_SITEKEY"));
    setWindowTitle(QStringLiteral("Clé du site %1").arg(Utf8Text(site.site)));

    // A null prompt from the plug-in gives the general label below.
    const char* prompt = site.keyPrompt ? site.keyPrompt() : nullptr;
    m_wndPrompt = new QLabel(prompt ? QString::fromUtf8(prompt) : QStringLiteral("Clé du site :"), this);
    Name(m_wndPrompt, "IDC_KEYPROMPT");
    // The text comes from the plug-in: as plain text, any tags in it are shown as they stand
    // instead of being rendered.
    m_wndPrompt->setTextFormat(Qt::PlainText);
    m_wndPrompt->setWordWrap(true);

    m_wndKey = new QLineEdit(this);
    Name(m_wndKey, "IDC_KEY");
    m_wndKey->setEchoMode(QLineEdit::Password);
    m_wndPrompt->setBuddy(m_wndKey);

    m_wndShow = new QCheckBox(QStringLiteral("Afficher"), this);
    Name(m_wndShow, "IDC_SHOWKEY");
    connect(m_wndShow, &QCheckBox::toggled, this, [this](bool shown) {
        m_wndKey->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });

    m_wndProgress = new QProgressBar(this);
    Name(m_wndProgress, "IDC_PROGRESS");
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setTextVisible(false);

    m_wndStatus = new QLabel(this);
    Name(m_wndStatus, "IDC_KEYSTATUS");
    m_wndStatus->setTextFormat(Qt::PlainText);
    m_wndStatus->setWordWrap(true);

    m_wndCheck = new QPushButton(QStringLiteral("Vérifier et enregistrer"), this);
    Name(m_wndCheck, "IDC_CHECKKEY");
    m_wndCheck->setDefault(true);
    connect(m_wndCheck, &QPushButton::clicked, this, [this] { OnCheck(); });
    m_wndCancel = new QPushButton(QStringLiteral("Annuler"), this);
    Name(m_wndCancel, "IDCANCEL");
    // Without auto-default, Enter does not press this button even while it has the focus, which
    // ShowChecking gives it during a check; Space still does.
    m_wndCancel->setAutoDefault(false);
    // Goes through the override of reject(), so that a click during a check stops the check
    // instead of closing the dialog.
    connect(m_wndCancel, &QPushButton::clicked, this, [this] { reject(); });

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_wndPrompt, 0, 0, 1, 2);
    grid->addWidget(m_wndKey, 1, 0);
    grid->addWidget(m_wndShow, 1, 1);
    grid->addWidget(m_wndStatus, 2, 0, 1, 2);
    grid->addWidget(m_wndProgress, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_wndCheck);
    buttons->addWidget(m_wndCancel);
    grid->addLayout(buttons, 4, 0, 1, 2);
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);

    // Both callbacks touch widgets, so they have to run on the window's thread.
    m_pWorker->onProgress = [this](int position) { m_wndProgress->setValue(position); };
    m_pWorker->onFinished = [this](const PluginCallOutcome& outcome) { OnCheckEnd(outcome); };
    m_wndKey->setFocus(Qt::OtherFocusReason);
}

CSiteKeyDlg::~CSiteKeyDlg() = default;

bool CSiteKeyDlg::IsChecking() const { return m_pWorker->IsRunning(); }

void CSiteKeyDlg::OnCheck() {
    if (IsChecking()) return;
    // Blanks around a pasted key are dropped and inner ones stay: " ab c " is sent as the 4 bytes
    // "ab c".
    const QByteArray typed = m_wndKey->text().trimmed().toUtf8();
    if (typed.isEmpty()) {
        m_wndStatus->setText(QStringLiteral("Tapez d'abord la clé."));
        return;
    }
    // The job takes its own copies of the function pointer and the key, so the worker's thread
    // reads neither the widgets nor this dialog.
    TalvoreSetKeyFunction setKey = m_site.setKey;
    CPluginWorker::Job job = [setKey, key = CString(typed.constData(), std::size_t(typed.size()))](
                                 TalvoreProgress* progress, const CPluginWorker::Reporter&) {
        return setKey(key.c_str(), progress);
    };
    // When the worker does not take the job, the controls and the status line stay as they were,
    // and the user can try again.
    if (!m_pWorker->StartJob(std::move(job), m_site.importError)) return;
    m_wndStatus->setText(QStringLiteral("Vérification auprès du site…"));
    ShowChecking(true);
}

void CSiteKeyDlg::OnCheckEnd(const PluginCallOutcome& outcome) {
    // Comes first because a disabled field cannot take the focus, which the failure branch below
    // gives back to the key.
    ShowChecking(false);
    m_wndProgress->setValue(0);
    // The plug-in's result says what was done, whatever was clicked while
    // it worked: a cancel that came too late leaves the key kept.
    if (outcome.result == 0) {
        m_wndStatus->setText(QStringLiteral("Clé vérifiée et enregistrée."));
        accept();
        return;
    }
    if (outcome.cancelled) {
        m_wndStatus->setText(QStringLiteral("Vérification annulée : rien n'est enregistré."));
        return;
    }
    // The plug-in's own words win over the general ones. With no text, a result of 7, if that is
    // not TALVORE_NEEDS_KEY, ends in "(code 7)".
    CString text = outcome.errorText;
    if (text.empty())
        text = outcome.result == TALVORE_NEEDS_KEY ? "Clé refusée par le site."
                                                   : "La vérification a échoué (code " + std::to_string(outcome.result) + ").";
    m_wndStatus->setText(Utf8Text(text));
    m_wndKey->setFocus(Qt::OtherFocusReason);
    // With the refused key selected, typing or pasting replaces it whole.
    m_wndKey->selectAll();
}

void CSiteKeyDlg::ShowChecking(bool checking) {
    m_wndKey->setEnabled(!checking);
    m_wndCheck->setEnabled(!checking);
    // Enabled in both directions: reject() may have disabled it during the last check, and the
    // next one needs it again.
    m_wndCancel->setEnabled(true);
    if (checking) m_wndCancel->setFocus(Qt::OtherFocusReason);
}

// During a check this asks the worker to stop and returns with the dialog still open. OnCheckEnd
// then reports how the call ended, and a further "Annuler" closes.
void CSiteKeyDlg::reject() {
    if (IsChecking()) {
        m_pWorker->Cancel();
        m_wndCancel->setEnabled(false);
        return;
    }
    QDialog::reject();
}

// Catches a close that does not pass through reject(), which returns early during a check: the
// worker's callbacks use this dialog, so the call is stopped before the dialog ends.
void CSiteKeyDlg::done(int result) {
    if (IsChecking()) m_pWorker->CancelAndWait(CPluginWorker::kCloseWait);
    QDialog::done(result);
}
