// What the tests of the pictures window (IDD_ARTWORK) share: the window of
// a site's film on a scratch start-up directory, waiting for its
// thumbnails, and the cover drawn from temp.jpg in a real cover frame, read
// as the cover reads it.
#pragma once

#include "app/artwork/artworkdlg.h"
#include "app/artwork/coverpicture.h"
#include "app/coverframe.h"
#include "app/plugin/sitefolders.h"
#include "tests/app_cover_support.h"
#include "tests/app_plugin_support.h"
#include "tests/app_qtsupport.h"

#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

namespace artwork_test {

inline std::unique_ptr<CArtworkDlg> OpenArtwork(const CString& site, const CString& filmId,
                                                const std::filesystem::path& directory) {
    const std::optional<CSiteExports> exports = FindSiteExportsOf(site);
    if (!exports) return nullptr;
    auto dlg = std::make_unique<CArtworkDlg>(*exports, filmId, directory.string() + "/", nullptr);
    dlg->show();
    return dlg;
}

inline int Shown(const CArtworkDlg& dlg) {
    return dlg.Grid(ArtworkKind::kPoster)->count() + dlg.Grid(ArtworkKind::kFanart)->count();
}

// Until no call runs and every picture listed is in its grid.
inline bool WaitForThumbnails(const CArtworkDlg& dlg) {
    return plugin_test::WaitUntil(
        [&dlg] { return !dlg.IsBusy() && !dlg.Pictures().empty() && Shown(dlg) == int(dlg.Pictures().size()); });
}

inline bool WaitIdle(const CArtworkDlg& dlg) {
    return plugin_test::WaitUntil([&dlg] { return !dlg.IsBusy(); });
}

inline std::vector<std::string> Labels(const CArtworkDlg& dlg, ArtworkKind kind) {
    std::vector<std::string> labels;
    const QListWidget* grid = dlg.Grid(kind);
    for (int row = 0; row < grid->count(); ++row) labels.push_back(grid->item(row)->text().toStdString());
    return labels;
}

// The thumbnail of a row as the grid shows it, in pixels.
inline QSize ThumbnailSize(const CArtworkDlg& dlg, ArtworkKind kind, int row) {
    const QIcon icon = dlg.Grid(kind)->item(row)->icon();
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? QSize() : sizes.front();
}

// The centre pixel of the cover drawn from `picture` in a cover frame of the
// dialog's size, read at the frame's scale (ReadCoverPicture).
inline std::uint32_t CoverCentre(const std::string& picture) {
    QWidget window;
    auto* frame = new CCoverFrame(&window);
    frame->setGeometry(0, 0, 107, 137);
    window.show();
    QApplication::processEvents();
    CImage image;
    const QSize inside = frame->InsideSize();
    if (!ReadCoverPicture(picture, inside.width(), inside.height(), image)) return 0xFF000000u;
    CDC* dc = frame->GetDC();
    CPalette* old = dc->SelectPalette(image.GetPalette(), TRUE);
    dc->RealizePalette();
    frame->ClearInside();
    const QRect cover = frame->CoverRect(image.GetWidth(), image.GetHeight());
    image.Stretch(dc, cover.x(), cover.y(), cover.width(), cover.height(), 0, 0, -1, -1);
    dc->SelectPalette(old, TRUE);
    return dc->GetPixel(cover.center().x(), cover.center().y());
}

}  // namespace artwork_test
