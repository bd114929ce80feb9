// What the tests of the cover journey share: JPEG fixtures made with libjpeg
// itself, and a main dialog started on a scratch directory, with its fields,
// its list and its cover frame at hand.
#pragma once

#include "app/coverapp.h"
#include "app/coverframe.h"
#include "app/resultlist.h"
#include "tests/app_dialog_support.h"
#include "tests/app_qtsupport.h"
#include "tests/support/jpegfixture.h"
#include "tests/support/testsupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>


namespace cover_test {

using Bytes = std::vector<unsigned char>;

struct Rgb {
    int r, g, b;
};

// A colour JPEG of the given size, each pixel from `colorAt`.
inline Bytes EncodeJpeg(int width, int height, const std::function<Rgb(int x, int y)>& colorAt,
                        int quality = 95) {
    Bytes samples(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = colorAt(x, y);
            unsigned char* p = &samples[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(c.r);
            p[1] = static_cast<unsigned char>(c.g);
            p[2] = static_cast<unsigned char>(c.b);
        }
    testsupport::JpegEncodeOptions options;
    options.quality = quality;
    return testsupport::EncodeWithLibjpeg(width, height, samples, options);
}

inline Bytes SolidJpeg(int width, int height, Rgb color) {
    return EncodeJpeg(width, height, [color](int, int) { return color; });
}

// Whether a surface pixel (0x00RRGGBB) is within `tolerance` of a colour.
inline bool Near(std::uint32_t pixel, Rgb c, int tolerance = 24) {
    const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
    return std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance && std::abs(b - c.b) <= tolerance;
}

inline std::string PixelText(std::uint32_t pixel) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06X", unsigned(pixel & 0xFFFFFF));
    return text;
}

// The main dialog on a scratch start-up directory, not started yet.
class CoverDialogTest : public DialogOnScratchDir {
protected:
    // What OnInitDialog does at start-up, LoadSheet included; the dialog is
    // shown so that its paints run.
    void Start() {
        m_dlg->OnInitDialog();
        m_dlg->show();
        QApplication::processEvents();
    }

    std::string DirFile(const std::string& name) const { return m_dir.file(name); }
    void WriteSheet(const std::string& bytes) const { testsupport::WriteText(m_dir.path() / "temp.film", bytes); }
    void WritePicture(const Bytes& bytes) const { testsupport::WriteBytes(m_dir.path() / "temp.jpg", bytes); }

    // The texts of fields 1006..1009 and 1011..1014, in order.
    std::vector<QString> Fields() const {
        const QLineEdit* lines[] = {m_dlg->m_wndLine1, m_dlg->m_wndLine2, m_dlg->m_wndLine3, m_dlg->m_wndLine4,
                                    m_dlg->m_wndLine5, m_dlg->m_wndLine6, m_dlg->m_wndLine7};
        std::vector<QString> texts;
        for (const QLineEdit* line : lines) texts.push_back(line->text());
        texts.push_back(m_dlg->m_wndLine8->toPlainText());
        return texts;
    }
    std::vector<QString> EmptyFields() const { return std::vector<QString>(8); }

    CDC& Cover() const { return *m_dlg->m_wndCover->GetDC(); }

    // Writes the index, searches for `words` and selects the row showing `title`.
    void ListAndSelect(const std::string& index, const QString& words, const QString& title) {
        testsupport::WriteText(m_dir.path() / "Film.id2", index);
        m_dlg->m_wndWords->setText(words);
        SearchAndWait(*m_dlg);
        QAbstractItemModel* model = m_dlg->m_wndResults->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() != title) continue;
            m_dlg->m_wndResults->selectionModel()->select(
                model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
        ADD_FAILURE() << "no row shows " << title.toStdString();
    }
};

}  // namespace cover_test
