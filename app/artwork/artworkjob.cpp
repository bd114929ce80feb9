/*
 * Builds the two jobs that a CPluginWorker runs, and draws the files they fetch. Each job is a
 * lambda holding copies of what it needs; it calls the plug-in through C function pointers, reads
 * the scratch file back with DrawPicture and passes results on through the reporter. PartProgress
 * maps the bar of each plug-in call onto a slice of the whole one and forwards the question of
 * cancellation. Both jobs fetch through FetchInto, which clears the scratch file first.
 */
#include "app/artwork/artworkjob.h"

#include "image/jpeg.h"
#include "platform/gdi.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

// A result of our own: the plug-in wrote something that is not a picture.
constexpr int kNotAPicture = 1000;

// The plug-in's own bar is one part of the window's: `from`..`to`.
struct PartProgress {
    // The plug-in is given `own`, whose callbacks find this object again through `window`. That
    // pointer is why copying is deleted, and the object must outlive the call.
    TalvoreProgress own{};
    TalvoreProgress* whole = nullptr;
    int from = 0;
    int to = 100;

    PartProgress(TalvoreProgress* progress, int first, int last) : whole(progress), from(first), to(last) {
        own.window = this;
        // Positions are clamped to 0..100 before scaling, so a part cannot leave its slice: 50 in
        // the part 0..10 puts the whole bar at 5.
        own.setPos = [](void* window, int position) {
            auto* part = static_cast<PartProgress*>(window);
            part->whole->setPos(part->whole->window,
                                part->from + (part->to - part->from) * std::clamp(position, 0, 100) / 100);
        };
        own.cancelled = [](void* window) {
            const auto* part = static_cast<const PartProgress*>(window);
            return part->whole->cancelled(part->whole->window);
        };
    }
    PartProgress(const PartProgress&) = delete;
    PartProgress& operator=(const PartProgress&) = delete;
};

bool Cancelled(TalvoreProgress* progress) { return progress->cancelled(progress->window) != 0; }

// What `artwork` reports, gathered during the call.
void Gather(void* context, const char* kind, const char* artworkId, const char* label, int width, int height) {
    // An entry without an id could not be fetched later, so it is skipped, as is a kind other than
    // the two known ones.
    if (!kind || !artworkId || !*artworkId) return;
    const std::string_view name(kind);
    if (name != "poster" && name != "fanart") return;
    CArtwork picture;
    picture.kind = name == "poster" ? ArtworkKind::kPoster : ArtworkKind::kFanart;
    picture.id = artworkId;
    picture.label = label ? label : "";
    picture.width = std::max(0, width);
    picture.height = std::max(0, height);
    static_cast<std::vector<CArtwork>*>(context)->push_back(std::move(picture));
}

int FetchInto(TalvoreFetchArtworkFunction fetch, const CString& filmId, const CArtwork& picture, bool thumbnail,
              const CString& file, TalvoreProgress* progress) {
    const char* id = filmId.c_str();
    const char* artworkId = picture.id.c_str();
    const char* name = file.c_str();
    // The same file name serves one picture after another; without this, a fetch that wrote
    // nothing could leave the previous picture to be drawn.
    std::remove(name);
    return fetch(&id, &artworkId, thumbnail ? 1 : 0, &name, progress);
}

// Smaller pictures are enlarged to the box too. A side that rounds to zero becomes 1: 2000 x 10 in
// a box of 120 x 180 gives 120 x 0, then 120 x 1.
QSize FittedSize(QSize picture, QSize box) {
    if (picture.isEmpty() || box.isEmpty()) return QSize();
    return picture.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace

QImage DrawPicture(const CString& fileName, QSize box) {
    CImageJpeg jpeg(fileName);
    jpeg.fullColor = true;
    jpeg.scaleToWidth = box.width();
    jpeg.scaleToHeight = box.height();
    if (!jpeg.Read(CString())) return QImage();
    const QSize size = FittedSize(QSize(jpeg.imageWidth, jpeg.imageHeight), box);
    CDC dc;
    if (size.isEmpty() || !dc.CreateSurface(size.width(), size.height())) return QImage();
    CPalette* old = dc.SelectPalette(jpeg.imagePalette, TRUE);
    jpeg.Stretch(&dc, 0, 0, size.width(), size.height(), 0, 0, -1, -1);
    dc.SelectPalette(old, TRUE);
    // The QImage only wraps the surface's pixels, which belong to `dc`; copy() gives the result
    // its own before `dc` is destroyed on return.
    return QImage(reinterpret_cast<const uchar*>(dc.Bits()), dc.Width(), dc.Height(), qsizetype(dc.Width()) * 4,
                  QImage::Format_RGB32)
        .copy();
}

CPluginWorker::Job ThumbnailsJob(const CSiteExports& site, const CString& filmId, std::vector<CArtwork> known,
                                 int from, const CString& scratchPicture, const CString& backdropFile,
                                 ArtworkSinks sinks) {
    // Everything is captured by value because the job runs later, on the worker's thread.
    return [list = site.artwork, fetch = site.fetchArtwork, filmId, known = std::move(known), from, scratchPicture,
            backdropFile, sinks = std::move(sinks)](TalvoreProgress* progress, const CPluginWorker::Reporter& report) {
        std::vector<CArtwork> pictures = known;
        if (pictures.empty()) {
            if (const QImage shown = DrawPicture(backdropFile, kBackdropPreviewBox); !shown.isNull())
                report([backdrop = sinks.backdrop, shown] { backdrop(shown); });
            // Listing takes the first tenth of the bar and the thumbnails share the rest. A
            // resumed job has its list already and skips this block.
            PartProgress part(progress, 0, 10);
            const char* id = filmId.c_str();
            if (const int result = list(&id, &Gather, &pictures, &part.own); result != 0) return result;
            // The report carries a copy, as the loop below goes on reading `pictures` on this
            // thread.
            report([listed = sinks.listed, pictures] { listed(pictures); });
        }
        const int count = int(pictures.size());
        for (int index = std::max(0, from); index < count; ++index) {
            if (Cancelled(progress)) return 0;
            // Slices follow from the position in the whole list, so a resumed job continues where
            // the bar belongs: with 60 pictures, number 30 covers 55 to 56.
            PartProgress part(progress, 10 + 90 * index / count, 10 + 90 * (index + 1) / count);
            const CArtwork& picture = pictures[std::size_t(index)];
            QImage thumbnail;
            // A failed or cancelled fetch leaves the image null, and a failure does not end the
            // loop.
            if (FetchInto(fetch, filmId, picture, true, scratchPicture, &part.own) == 0 && !Cancelled(progress))
                thumbnail = DrawPicture(scratchPicture,
                                        picture.kind == ArtworkKind::kPoster ? kPosterThumbnailBox : kFanartThumbnailBox);
            std::remove(scratchPicture.c_str());
            // Fills the slice even when the plug-in did not move its bar to the end.
            part.own.setPos(&part, 100);
            report([shown = sinks.thumbnail, index, thumbnail] { shown(index, thumbnail); });
        }
        return 0;
    };
}

CPluginWorker::Job WholePictureJob(const CSiteExports& site, const CString& filmId, const CArtwork& picture,
                                   const CString& scratchPicture, std::function<void(QImage preview)> preview,
                                   std::function<void(CString text)> failed) {
    return [fetch = site.fetchArtwork, filmId, picture, scratchPicture, preview = std::move(preview),
            failed = std::move(failed)](TalvoreProgress* progress, const CPluginWorker::Reporter& report) {
        // The last tenth is left for reading the file back.
        PartProgress part(progress, 0, 90);
        if (const int result = FetchInto(fetch, filmId, picture, false, scratchPicture, &part.own); result != 0)
            return result;
        // Read back as the cover and the poster window will read it; the
        // backdrop also as the window shows it.
        const QImage shown = DrawPicture(scratchPicture, picture.kind == ArtworkKind::kPoster
                                                             ? kPosterThumbnailBox
                                                             : kBackdropPreviewBox);
        // The text is reported before the job returns, since the result code alone carries none.
        if (shown.isNull()) {
            report([failed] { failed("L'image reçue n'est pas une image JPEG lisible : l'image précédente est gardée."); });
            return kNotAPicture;
        }
        if (picture.kind == ArtworkKind::kFanart) report([preview, shown] { preview(shown); });
        // Unlike a thumbnail, the scratch file is left in place, for the window to commit.
        progress->setPos(progress->window, 100);
        return 0;
    };
}
