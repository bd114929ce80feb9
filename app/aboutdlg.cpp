/*
 * Builds a small fixed-size about box by hand in the constructor, laying out its icon, three texts
 * and OK button from rectangles in dialog units. The controls are children of the dialog, so Qt
 * deletes them with it. A caller constructs it and calls DoModal, which hands it to RunModal.
 */
#include "app/aboutdlg.h"

#include "app/coverapp.h"
#include "app/modal.h"
#include "platform/message.h"
#include "platform/qt/dialogunits.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setProperty("controlId", IDD_ABOUTBOX);
    setWindowTitle(QStringLiteral("A propos de TalvoreLoader"));
    // The base units come from the dialog's own font, and the same value sizes the window and
    // places its controls, so the layout keeps its proportions when the font differs.
    const DialogBaseUnits base = BaseUnitsOf(font());
    setFixedSize(MapDialogRect(QRect(0, 0, 170, 72), base).size());

    auto* icon = new QLabel(this);
    PlaceControl(icon, IDC_STATIC, "IDR_MAINFRAME", QRect(11, 17, 21, 20), base);
    icon->setPixmap(LoadAppIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* version = new QLabel(QStringLiteral("Talvore version 1.0"), this);
    PlaceControl(version, IDC_STATIC, "IDC_STATIC", QRect(40, 10, 75, 8), base);
    version->setTextFormat(Qt::PlainText);

    auto* second = new QLabel(QStringLiteral("Fiches et affiches de films"), this);
    PlaceControl(second, IDC_STATIC, "IDC_STATIC", QRect(40, 25, 119, 8), base);
    second->setTextFormat(Qt::PlainText);

    // The notice The Movie Database's terms ask of every program that uses its API.
    auto* attribution = new QLabel(
        QStringLiteral("This product uses the TMDB API but is not endorsed or certified by TMDB."), this);
    PlaceControl(attribution, IDC_STATIC, "IDC_STATIC", QRect(11, 42, 152, 24), base);
    attribution->setTextFormat(Qt::PlainText);
    attribution->setWordWrap(true);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    PlaceControl(ok, IDOK, "IDOK", QRect(131, 7, 32, 14), base);
    // As the default button, OK also answers to Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

int CAboutDlg::DoModal() { return RunModal(*this); }
