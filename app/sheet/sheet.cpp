// The film sheet and cover display: temp.film's eight lines in the eight
// fields, temp.jpg drawn into the cover frame.
#include "app/coversearchdlg.h"

#include "app/artwork/coverpicture.h"
#include "app/coverframe.h"
#include "app/sheet/sheetfile.h"
#include "platform/encoding.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <vector>

namespace {

QString SheetText(const CString& line) {
    const std::string utf8 = DecodeText(line);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Setting a field repaints it, and a field's repaint repaints the dialog
// beneath it, whose paint sets the fields again: an unchanged text is
// therefore left alone, or the window would never stop painting.
void SetFieldText(QLineEdit* field, const CString& line) {
    const QString text = SheetText(line);
    if (field->text() == text) return;
    field->setText(text);
    // A long cast is read whole under the pointer.
    field->setToolTip(text);
    // Shown from its start, as a long title is read.
    field->setCursorPosition(0);
}

void SetFieldText(QPlainTextEdit* field, const CString& line) {
    const QString text = SheetText(line);
    if (field->toPlainText() == text) return;
    field->setPlainText(text);
    field->setToolTip(text);
}

}  // namespace

void CCoverSearchDlg::LoadSheet() {
    const CString strSheet = m_strDir + "temp.film";
    const CString strPicture = m_strDir + "temp.jpg";

    // Both files are read before either member changes: a failure on the way
    // leaves the film on screen whole, never a new cover beside an old sheet.
    CStdioFile sheet;
    if (!OpenSheetFile(strSheet, sheet)) return;
    SheetLines lines;
    try {
        lines = ReadSheetLines(sheet);
    } catch (const CFileException&) {
        return;
    }
    CImage picture;
    // Read at the frame's scale: a poster of thousands of pixels need not be
    // decoded whole to fill a frame of a few hundred.
    m_wndCover->GetDC();
    const QSize inside = m_wndCover->InsideSize();
    if (!ReadCoverPicture(strPicture, inside.width(), inside.height(), picture)) return;
    m_coverReadFor = inside;

    m_image.Swap(picture);
    CString* const members[kSheetLineCount] = {&m_strLine1, &m_strLine2, &m_strLine3, &m_strLine4,
                                               &m_strLine5, &m_strLine6, &m_strLine7, &m_strLine8};
    for (int i = 0; i < kSheetLineCount; ++i) *members[i] = std::move(lines[std::size_t(i)]);
}

void CCoverSearchDlg::ShowSheet() {
    SetFieldText(m_wndLine1, m_strLine1);
    SetFieldText(m_wndLine2, m_strLine2);
    SetFieldText(m_wndLine3, m_strLine3);
    SetFieldText(m_wndLine4, m_strLine4);
    SetFieldText(m_wndLine5, m_strLine5);
    SetFieldText(m_wndLine6, m_strLine6);
    SetFieldText(m_wndLine7, m_strLine7);
    SetFieldText(m_wndLine8, m_strLine8);

    if (!m_image.IsValid()) return;
    CDC* dc = m_wndCover->GetDC();
    if (!dc->GetSafeHdc()) return;
    // The same film is drawn on every paint; the frame is repainted only
    // when its pixels changed, for the same reason as the fields above.
    const std::size_t pixels = std::size_t(dc->Width()) * std::size_t(dc->Height());
    const std::vector<std::uint32_t> before(dc->Bits(), dc->Bits() + pixels);

    CPalette* pOldPalette = nullptr;
    CImagePalette* pPalette = m_image.GetPalette();
    if (pPalette) {
        pOldPalette = dc->SelectPalette(pPalette, TRUE);
        dc->RealizePalette();
    }
    // The whole inner area of the frame at its size of the moment, in the
    // screen's device pixels, so a larger font, a grown window or a 200 %
    // screen each get more of the picture's own pixels; the border stays
    // around it, and what the picture leaves of the inside is background.
    m_wndCover->ClearInside();
    int proportionWidth = 0, proportionHeight = 0;
    CoverProportions(m_image, proportionWidth, proportionHeight);
    const QRect cover = m_wndCover->CoverRect(proportionWidth, proportionHeight);
    if (!cover.isEmpty())
        m_image.Stretch(dc, cover.x(), cover.y(), cover.width(), cover.height(), 0, 0, -1, -1);
    if (pPalette) dc->SelectPalette(pOldPalette, TRUE);

    if (!std::equal(before.begin(), before.end(), dc->Bits())) m_wndCover->update();
}

void CCoverSearchDlg::ReadCoverAgainIfGrown() {
    if (!m_image.IsValid() || !m_coverReadFor.isValid() || m_coverReadFor.isEmpty()) return;
    m_wndCover->GetDC();
    const QSize inside = m_wndCover->InsideSize();
    if (inside.width() <= m_coverReadFor.width() && inside.height() <= m_coverReadFor.height()) return;
    // Only the picture: the sheet on screen stays as it is.
    CImage picture;
    if (!ReadCoverPicture(m_strDir + "temp.jpg", inside.width(), inside.height(), picture)) return;
    m_image.Swap(picture);
    m_coverReadFor = inside;
}
