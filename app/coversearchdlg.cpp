#include "app/coversearchdlg.h"

#include "app/aboutdlg.h"
#include "app/coverapp.h"
#include "app/coverframe.h"
#include "app/dialoglayout.h"
#include "app/indexsearch.h"
#include "app/indexupdatedlg.h"
#include "app/library/folderdlg.h"
#include "app/modal.h"
#include "app/plugin/pluginworker.h"
#include "app/plugin/scratchpair.h"
#include "app/plugin/sitesearch.h"
#include "app/resultlist.h"
#include "app/settings.h"
#include "platform/message.h"
#include "platform/qt/dialogunits.h"

#include <QContextMenuEvent>
#include <QHideEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <limits>
#include <utility>

namespace {

// Template 102, in dialog units: the window's size, and its smallest.
constexpr QSize kDialogSize(422, 247);
// The space the template leaves between neighbours and along the window's edges.
constexpr int kMarginUnits = 7;

struct Placement {
    int id;
    const char* name;
    QRect units;
    // How the control follows a window grown beyond the template (dialoglayout.h).
    Across across = Across::Fixed;
    Down down = Down::Top;
};

// The control's template rectangle and rules are kept with it, so that the
// dialog can lay it out again when its font or its size changes.
void Place(QWidget* control, const Placement& p, const DialogBaseUnits& base) {
    control->setObjectName(QString::fromLatin1(p.name));
    control->setProperty("controlId", p.id);
    control->setProperty("dialogUnits", p.units);
    control->setProperty("layoutAcross", int(p.across));
    control->setProperty("layoutDown", int(p.down));
    control->setGeometry(MapDialogRect(p.units, base));
}

// Where the control stands in a window that has grown by `growth`.
QRect GrownPlace(const QWidget& control, const DialogBaseUnits& base, const DialogGrowth& growth) {
    const QRect atTemplate = MapDialogRect(control.property("dialogUnits").toRect(), base);
    return GrownRect(atTemplate, Across(control.property("layoutAcross").toInt()), Down(control.property("layoutDown").toInt()),
                     growth);
}

QLineEdit* MakeSheetLine(QWidget* parent) {
    auto* line = new QLineEdit(parent);
    line->setReadOnly(true);
    line->setMaxLength(std::numeric_limits<int>::max());
    return line;
}

}  // namespace

CCoverSearchDlg::CCoverSearchDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      m_hIcon(LoadAppIcon()) {
    setObjectName(QStringLiteral("IDD_COVERSEARCH_DIALOG"));
    setProperty("controlId", IDD_COVERSEARCH_DIALOG);
    setWindowTitle(QStringLiteral("Recherche Talvore"));
    // The desktop's font, whatever its size: the template's dialog units
    // follow it (and follow it again on a change), so the proportions hold.
    CreateControls();

    m_pSysMenu = new QMenu(this);
    m_pSysMenu->setObjectName(QStringLiteral("systemMenu"));
    AppendSystemMenu(SC_CLOSE, QStringLiteral("&Fermer\tAlt+F4"));
    // The sites' keys are typed in the window (plugin/sitekeydlg.h).
    AppendSystemMenu(IDM_SITEKEYS, QStringLiteral("Clés des sites…"));
    AppendSystemMenu(IDM_OPENFILM, QStringLiteral("Ouvrir un film…\tCtrl+O"));
    AppendSystemMenu(IDM_OPENFOLDER, QStringLiteral("Ouvrir un dossier de films…\tCtrl+Maj+O"));
    // Alt+Space where the desktop lets it through; F10 (keyPressEvent),
    // which window managers leave alone, and the button everywhere.
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this, [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });

}

QSize CCoverSearchDlg::TemplateSize() const {
    return MapDialogRect(QRect(QPoint(0, 0), kDialogSize), BaseUnitsOf(font())).size();
}

DialogGrowth CCoverSearchDlg::Growth() const { return ShareGrowth(size() - TemplateSize()); }

void CCoverSearchDlg::LayOut() {
    // The template's size at the font in use is the smallest the window may
    // be; a new font keeps what the user added to it.
    const QSize templateSize = TemplateSize();
    const QSize added = m_sizeTemplate.isValid() ? size() - m_sizeTemplate : QSize(0, 0);
    m_sizeTemplate = templateSize;
    setMinimumSize(templateSize);
    resize((templateSize + added).expandedTo(templateSize));
    PlaceControls();
}

void CCoverSearchDlg::PlaceControls() {
    const DialogBaseUnits base = BaseUnitsOf(font());
    const DialogGrowth growth = Growth();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != m_wndCover && child != m_wndResults && child->property("dialogUnits").isValid())
            child->setGeometry(GrownPlace(*child, base, growth));
    }
    if (m_wndResults) {
        QRect list = GrownPlace(*m_wndResults, base, growth);
        PlaceFilmFileLine(list);
        PlaceSearchStatus(list);
        m_wndResults->setGeometry(list);
    }
    // The cover grows as a poster is shaped and keeps clear of the buttons at the window's right.
    if (m_wndCover && m_wndSave) {
        const QRect atTemplate = MapDialogRect(m_wndCover->property("dialogUnits").toRect(), base);
        const int margin = MulDiv(kMarginUnits, base.cx, 4);
        m_wndCover->setGeometry(GrownCoverRect(atTemplate, growth, m_wndSave->geometry().left(), margin));
        ReadCoverAgainIfGrown();
    }
    PlaceProgressBar();
    update();
}

void CCoverSearchDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_sizeTemplate.isValid()) PlaceControls();
}

void CCoverSearchDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Kept for the next run as the user left it, unless it was maximised.
    if (!event->spontaneous()) StoreWindowSize(isMaximized() ? normalGeometry().size() : size());
}

void CCoverSearchDlg::PlaceProgressBar() {
    // Its template place, made shorter while "Annuler" shows at the end of
    // its row; worked out afresh each time, so a font change during a
    // plug-in call leaves both right.
    if (!m_wndProgress || !m_wndCancelFetch) return;  // a font change before the controls exist
    QRect bar = GrownPlace(*m_wndProgress, BaseUnitsOf(font()), Growth());
    if (!m_wndCancelFetch->isHidden())
        bar.setRight(m_wndCancelFetch->geometry().left() - m_wndCancelFetch->height() / 2);
    m_wndProgress->setGeometry(bar);
}

void CCoverSearchDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange) LayOut();
}

void CCoverSearchDlg::keyPressEvent(QKeyEvent* event) {
    // While a plug-in works, Escape stops it and the window stays.
    if (IsFetching() && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        OnCancelFetch();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_O && event->modifiers() == Qt::ControlModifier) {
        OnOpenFilm();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_O && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
        OnOpenFilmFolder();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_N && event->modifiers() == Qt::ControlModifier && m_pFolderDlg) {
        OnNextFilm();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier) {
        m_wndMenu->click();
        event->accept();
        return;
    }
    // F1, the desktop's help key, opens the about box.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        OnSysCommand(IDM_ABOUTBOX, 0);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

CCoverSearchDlg::~CCoverSearchDlg() {
    // The folder window goes first, while this window is whole: it would
    // otherwise go with the children, after this class's members, and its
    // end calls back here.
    if (m_pFolderDlg) {
        disconnect(m_pFolderDlg, nullptr, this, nullptr);
        delete m_pFolderDlg.data();
    }
}

void CCoverSearchDlg::CreateControls() {
    const DialogBaseUnits base = BaseUnitsOf(font());

    // Made in template order, which is also the tab order.
    m_wndCancel = new QPushButton(QStringLiteral("Quitter"), this);
    Place(m_wndCancel, {IDCANCEL, "IDCANCEL", QRect(365, 226, 50, 14), Across::RightEdge, Down::Bottom}, base);
    // Never the default button, even with the focus: Enter never quits.
    m_wndCancel->setAutoDefault(false);
    connect(m_wndCancel, &QPushButton::clicked, this, &QDialog::reject);

    m_wndSearch = new QPushButton(QStringLiteral("Chercher"), this);
    Place(m_wndSearch, {IDC_SEARCH, "IDC_SEARCH", QRect(187, 20, 50, 14), Across::AfterList}, base);
    m_wndSearch->setDefault(true);
    connect(m_wndSearch, &QPushButton::clicked, this, [this] { OnSearch(); });

    m_wndWords = new QLineEdit(this);
    Place(m_wndWords, {IDC_WORDS, "IDC_WORDS", QRect(7, 21, 174, 12), Across::ListColumn}, base);
    m_wndWords->setMaxLength(std::numeric_limits<int>::max());

    // A control under the list (a status line, say) takes its rows off the
    // list's template height and follows with Across::ListColumn, Down::Bottom,
    // as the progress bar does.
    m_wndResults = new CResultList(this);
    Place(m_wndResults, {IDC_RESULTS, "IDC_RESULTS", QRect(7, 37, 230, 188), Across::ListColumn, Down::Fill}, base);
    connect(m_wndResults->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClickResults(column); });
    m_wndResults->onDoubleClick = [this] { OnDblClkResults(); };
    m_pIndexSearch = new CIndexSearch(*m_wndResults, this);
    // Only the user's edits: the text set by the program searches nothing.
    connect(m_wndWords, &QLineEdit::textEdited, this, [this] { m_pIndexSearch->Typed(MakeSearchRequest()); });
    connect(m_pIndexSearch, &CIndexSearch::listed, this,
            [this](CIndexSearch::Kind kind, int sortDir) { OnIndexListed(int(kind), sortDir); });
    connect(m_pIndexSearch, &CIndexSearch::failed, this, [this](const CFileException& e) { OnIndexFailed(e); });
    connect(m_pIndexSearch, &CIndexSearch::outOfMemory, this, [] {
        AfxMessageBox("Index trop grand pour la mémoire : la liste reste telle qu'elle était.", MB_ICONSTOP);
    });
    connect(m_pIndexSearch, &CIndexSearch::busyChanged, this, [this](bool busy) { OnIndexBusy(busy); });

    // The film file open, on one line above the list once there is one (PlaceFilmFileLine).
    m_wndFilmFile = new QLabel(this);
    m_wndFilmFile->setObjectName(QStringLiteral("IDC_FILMFILE"));
    m_wndFilmFile->setProperty("controlId", IDC_FILMFILE);
    m_wndFilmFile->setTextFormat(Qt::PlainText);
    m_wndFilmFile->hide();
    m_wndNextFilm = new QPushButton(QStringLiteral("Suivant"), this);
    m_wndNextFilm->setObjectName(QStringLiteral("IDC_NEXTFILM"));
    m_wndNextFilm->setToolTip(QStringLiteral("Le film suivant du dossier à choisir (Ctrl+N)"));
    m_wndNextFilm->hide();
    connect(m_wndNextFilm, &QPushButton::clicked, this, [this] { OnNextFilm(); });
    setAcceptDrops(true);

    // The line under the list and what it offers: shown in the list's
    // bottom when there is something to say (PlaceSearchStatus).
    m_wndStatus = new QLabel(this);
    m_wndStatus->setObjectName(QStringLiteral("IDC_SEARCHSTATUS"));
    m_wndStatus->setTextFormat(Qt::RichText);
    m_wndStatus->setWordWrap(true);
    m_wndStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_wndStatus->hide();
    m_wndStatusAction = new QPushButton(QStringLiteral("Saisir la clé…"), this);
    m_wndStatusAction->setObjectName(QStringLiteral("IDC_STATUSACTION"));
    m_wndStatusAction->setAutoDefault(false);
    m_wndStatusAction->hide();
    connect(m_wndStatusAction, &QPushButton::clicked, this, [this] { OnStatusAction(); });

    QLineEdit** const lines[] = {&m_wndLine1, &m_wndLine2, &m_wndLine3, &m_wndLine4,
                                 &m_wndLine5, &m_wndLine6, &m_wndLine7};
    const Placement linePlaces[] = {{IDC_LINE1, "IDC_LINE1", QRect(245, 7, 170, 14), Across::SheetColumn},
                                    {IDC_LINE2, "IDC_LINE2", QRect(245, 23, 170, 14), Across::SheetColumn},
                                    {IDC_LINE3, "IDC_LINE3", QRect(245, 39, 170, 14), Across::SheetColumn},
                                    {IDC_LINE4, "IDC_LINE4", QRect(245, 55, 170, 14), Across::SheetColumn},
                                    {IDC_LINE5, "IDC_LINE5", QRect(245, 71, 170, 14), Across::SheetColumn},
                                    {IDC_LINE6, "IDC_LINE6", QRect(245, 87, 170, 14), Across::SheetColumn},
                                    {IDC_LINE7, "IDC_LINE7", QRect(245, 103, 170, 14), Across::SheetColumn}};
    // Each field says what it holds while it is empty.
    const char* const lineNames[] = {"Titre", "Titre original", "Année", "Réalisation", "Distribution", "Genres", "Durée"};
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        *lines[i] = MakeSheetLine(this);
        Place(*lines[i], linePlaces[i], base);
        (*lines[i])->setPlaceholderText(QString::fromUtf8(lineNames[i]));
    }

    m_wndLine8 = new QPlainTextEdit(this);
    Place(m_wndLine8, {IDC_LINE8, "IDC_LINE8", QRect(245, 120, 170, 33), Across::SheetColumn}, base);
    m_wndLine8->setReadOnly(true);
    m_wndLine8->setPlaceholderText(QStringLiteral("Résumé"));
    m_wndLine8->setTabChangesFocus(true);
    m_wndLine8->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_wndLine8->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_wndLine8->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Its growth has a rule of its own (PlaceControls); the rules here place it at template size.
    m_wndCover = new CCoverFrame(this);
    Place(m_wndCover, {IDC_COVER, "IDC_COVER", QRect(245, 156, 71, 84), Across::AfterList}, base);
    m_wndCover->onOpen = [this] { OnShowPoster(); };

    m_wndSave = new QPushButton(QStringLiteral("Enregistrer"), this);
    Place(m_wndSave, {IDC_SAVE, "IDC_SAVE", QRect(365, 204, 50, 14), Across::RightEdge, Down::Bottom}, base);
    connect(m_wndSave, &QPushButton::clicked, this, [this] { OnSave(); });

    // The window menu within sight: a newcomer finds the keys and the index
    // without knowing of the right-click or of a shortcut.
    m_wndMenu = new QPushButton(QStringLiteral("Menu…"), this);
    Place(m_wndMenu, {IDC_MENU, "IDC_MENU", QRect(365, 182, 50, 14), Across::RightEdge, Down::Bottom}, base);
    m_wndMenu->setAutoDefault(false);
    m_wndMenu->setToolTip(QStringLiteral("Menu : clés des sites, index, à propos (F10)"));
    connect(m_wndMenu, &QPushButton::clicked, this,
            [this] { ShowSystemMenu(m_wndMenu->mapToGlobal(QPoint(0, m_wndMenu->height()))); });

    m_wndPrompt = new QLabel(QStringLiteral(" Tapez un ou plusieurs mots : "), this);
    Place(m_wndPrompt, {IDC_STATIC, "IDC_STATIC", QRect(7, 10, 135, 9)}, base);
    m_wndPrompt->setTextFormat(Qt::PlainText);
    m_wndPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_wndProgress = new QProgressBar(this);
    Place(m_wndProgress, {IDC_PROGRESS, "IDC_PROGRESS", QRect(7, 229, 230, 11), Across::ListColumn, Down::Bottom}, base);
    m_wndProgress->setRange(0, 100);
    m_wndProgress->setValue(0);
    m_wndProgress->setTextVisible(false);

    // Shown at the end of the bar's row only while a plug-in works; the bar
    // then makes room for it.
    m_wndCancelFetch = new QPushButton(QStringLiteral("Annuler"), this);
    Place(m_wndCancelFetch, {IDC_CANCELFETCH, "IDC_CANCELFETCH", QRect(187, 227, 50, 14), Across::AfterList, Down::Bottom}, base);
    m_wndCancelFetch->hide();
    connect(m_wndCancelFetch, &QPushButton::clicked, this, [this] { OnCancelFetch(); });
    m_pPluginCall = new CPluginWorker(this);
    m_pPluginCall->onProgress = [this](int position) { m_wndProgress->setValue(position); };
    m_pPluginCall->onFinished = [this](const PluginCallOutcome& outcome) { OnPluginCallEnd(outcome); };
    m_pSiteSearch = new CSiteSearch(*m_wndResults, this);
    connect(m_pSiteSearch, &CSiteSearch::askingChanged, this, [this](bool asking) { OnSiteAsking(asking); });
    connect(m_pSiteSearch, &CSiteSearch::siteAsked, this, [this](const CString& site) { OnSiteAsked(site); });
    connect(m_pSiteSearch, &CSiteSearch::progress, this, [this](int position) {
        if (m_pSiteSearch->IsAsking() && !m_pPluginCall->IsRunning() && !m_bFetchPending) {
            m_wndProgress->setRange(0, 100);
            m_wndProgress->setValue(position);
        }
    });
    connect(m_pSiteSearch, &CSiteSearch::statusChanged, this, [this] { ShowSearchStatus(); });
    connect(m_pSiteSearch, &CSiteSearch::finished, this, [this] { OnSiteSearchEnd(); });

    QWidget* const tabOrder[] = {m_wndCancel, m_wndSearch, m_wndWords, m_wndResults, m_wndLine1,
                                 m_wndLine2,  m_wndLine3,  m_wndLine4, m_wndLine5,   m_wndLine6,
                                 m_wndLine7,  m_wndLine8,  m_wndCover, m_wndSave, m_wndMenu, m_wndStatusAction};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) setTabOrder(tabOrder[i], tabOrder[i + 1]);
    LayOut();
}

int CCoverSearchDlg::DoModal() {
    // The user starts by typing words: the focus starts in the word box.
    if (OnInitDialog()) m_wndWords->setFocus(Qt::OtherFocusReason);
    return RunModal(*this);
}

BOOL CCoverSearchDlg::OnInitDialog() {
    if (GetSystemMenu()) {
        AppendSystemMenu(0, QString());
        AppendSystemMenu(IDM_INDEXUPDATE, QStringLiteral("Mettre à jour l'index…"));
        const CString strAboutMenu = LoadResString(IDS_ABOUTBOX);
        if (!strAboutMenu.empty()) {
            AppendSystemMenu(0, QString());
            AppendSystemMenu(IDM_ABOUTBOX, QString::fromUtf8(strAboutMenu.c_str()));
        }
    }
    setWindowIcon(m_hIcon);

    m_nSortDir = 1;
    m_nSortColumn = 1;

    // What the last run kept, where it is sound (settings.h); the columns
    // size themselves to their texts (resultlist.h).
    RestoreSettings(LoadSettings());

    // The film the last plug-in call left on disk is shown again, once a
    // call that died with an earlier run has left nothing of it behind.
    RemoveStaleScratchFolders(m_strDir);
    LoadSheet();
    EnableSave();
    // A site that wants its key says so before any search.
    m_pSiteSearch->CheckKeys();
    if (!m_strOpenFilm.empty()) OpenFilmFile(std::exchange(m_strOpenFilm, CString()));
    // Once this window is shown, so that the folder's stands beside it.
    if (!m_strOpenFolder.empty())
        QTimer::singleShot(0, this, [this, folder = std::exchange(m_strOpenFolder, CString())] { OpenFilmFolder(folder); });
    return TRUE;
}

void CCoverSearchDlg::AppendSystemMenu(UINT nID, const QString& text) {
    if (text.isEmpty()) {
        m_pSysMenu->addSeparator();
        return;
    }
    QAction* action = m_pSysMenu->addAction(text);
    action->setData(nID);
    connect(action, &QAction::triggered, this, [this, nID] { OnSysCommand(nID, 0); });
}

void CCoverSearchDlg::ShowSystemMenu(const QPoint& globalPos) { m_pSysMenu->popup(globalPos); }

void CCoverSearchDlg::contextMenuEvent(QContextMenuEvent* event) {
    // Only the dialog's free area opens the window menu. The list, the
    // buttons and the bar have no menu of their own and pass the click on:
    // it is theirs, not the window's. The static text and the cover frame
    // stand on the free area, as statics do.
    QWidget* under = childAt(event->pos());
    while (under && under->parentWidget() != this) under = under->parentWidget();
    if (under && under != m_wndPrompt && under != m_wndCover) {
        event->ignore();
        return;
    }
    ShowSystemMenu(event->globalPos());
    event->accept();
}

void CCoverSearchDlg::OnSysCommand(UINT nID, LPARAM /*lParam*/) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
        return;
    }
    if ((nID & 0xFFF0) == IDM_INDEXUPDATE) {
        CIndexUpdateDlg dlgUpdate(m_strDir, this);
        dlgUpdate.DoModal();
        return;
    }
    if ((nID & 0xFFF0) == IDM_OPENFILM) {
        OnOpenFilm();
        return;
    }
    if ((nID & 0xFFF0) == IDM_OPENFOLDER) {
        OnOpenFilmFolder();
        return;
    }
    if ((nID & 0xFFF0) == IDM_SITEKEYS) {
        OnSiteKeys();
        return;
    }
    if ((nID & 0xFFF0) == SC_CLOSE) reject();
}

void CCoverSearchDlg::paintEvent(QPaintEvent* event) {
    OnPaint();
    QDialog::paintEvent(event);
}

void CCoverSearchDlg::OnPaint() {
    // A minimised window draws nothing of its own on this platform.
    if (isMinimized()) return;
    ShowSheet();
}

void CCoverSearchDlg::RestoreSettings(const CTalvoreSettings& kept) {
    m_nSortColumn = kept.sortColumn;
    m_nSortDir = kept.sortDir;
    if (!kept.saveDir.empty()) m_strSaveDir = kept.saveDir;
    if (kept.windowSize.isValid()) {
        // Never beyond the screen it opens on, whatever another screen (or a
        // hand) left in the settings.
        const QScreen* onScreen = screen();
        resize(onScreen ? ClampedWindowSize(kept.windowSize, minimumSize(), onScreen->availableGeometry())
                        : kept.windowSize.expandedTo(minimumSize()));
        PlaceControls();  // at once: a hidden window hears of its new size only when shown
    }
}

QWidget* CCoverSearchDlg::GetDlgItem(int nID) const {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant id = child->property("controlId");
        if (id.isValid() && id.toInt() == nID) return child;
    }
    return nullptr;
}
