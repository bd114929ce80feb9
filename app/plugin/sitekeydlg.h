// The site's key typed in the window: the window-menu entry "Clés des
// sites…" lists the plug-ins that take a key, and the small dialog
// IDD_SITEKEY hands the key typed to the plug-in's `set_key`, which checks
// it with the site and keeps it. The check runs on a worker thread with a
// bar and "Annuler", as an import does.
#pragma once

#include "app/plugin/sitefolders.h"

#include <QDialog>


class CPluginWorker;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
struct PluginCallOutcome;

// Whether the site's plug-in exports `key_prompt` and `set_key`.
bool SiteTakesKey(const CString& site);

// The window-menu entry: the one site that takes a key, or the user's
// choice among several; a box and an empty name when none does, an empty
// name when the user chose none.
CString ChooseKeySite(QWidget* parent);

// The key dialog of `site` over `parent`; true once the site has accepted
// and kept a key. The caller sees that no other call into the site runs.
bool RunSiteKeyDialog(const CString& site, QWidget* parent);

class CSiteKeyDlg : public QDialog {
public:
    CSiteKeyDlg(const CSiteExports& site, QWidget* parent);
    ~CSiteKeyDlg() override;

    bool IsChecking() const;
    // Closing during a check stops it and waits as the window does.
    void done(int result) override;
    // Escape and "Annuler": stop a check, or close.
    void reject() override;

private:
    void OnCheck();
    void OnCheckEnd(const PluginCallOutcome& outcome);
    void ShowChecking(bool checking);

    CSiteExports m_site;
    CPluginWorker* m_pWorker = nullptr;
    QLabel* m_wndPrompt = nullptr;
    QLineEdit* m_wndKey = nullptr;
    QCheckBox* m_wndShow = nullptr;
    QPushButton* m_wndCheck = nullptr;
    QPushButton* m_wndCancel = nullptr;
    QProgressBar* m_wndProgress = nullptr;
    QLabel* m_wndStatus = nullptr;
};
