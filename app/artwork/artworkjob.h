// The work of the pictures window on the plug-in's worker thread: the film's
// pictures listed, their thumbnails fetched one after the other into the
// call's private folder and drawn there by the image library, and a chosen
// picture fetched whole. Nothing here knows the window: each result goes
// back as a report of the worker (CPluginWorker), to a function the window
// gave, and is dropped if the call is cancelled first.
#pragma once

#include "app/plugin/pluginworker.h"
#include "app/plugin/sitefolders.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <vector>

enum class ArtworkKind { kPoster, kFanart };

// One picture as the plug-in's `artwork` reported it.
struct CArtwork {
    ArtworkKind kind = ArtworkKind::kPoster;
    CString id;     // the plug-in's own, given back to fetch_artwork
    CString label;  // French, UTF-8
    int width = 0;  // the whole picture's, 0 when unknown
    int height = 0;
};

// The boxes the thumbnails are drawn into, in pixels.
constexpr QSize kPosterThumbnailBox(120, 180);
constexpr QSize kFanartThumbnailBox(240, 135);
// The backdrop shown across the top of "Fonds".
constexpr QSize kBackdropPreviewBox(480, 270);

// A JPEG file drawn by the image library (full colour, read at the scale the
// box needs), fitted into `box` with its proportions kept; a null image when
// the file is not a picture it can read.
QImage DrawPicture(const CString& fileName, QSize box);

// Where a thumbnails call sends what it finds, on the window's thread.
struct ArtworkSinks {
    std::function<void(std::vector<CArtwork> pictures)> listed;  // once, before any thumbnail
    // The thumbnail of pictures[index]; a null image when it could not be had.
    std::function<void(int index, QImage thumbnail)> thumbnail;
    // The backdrop already chosen (temp-fanart.jpg), drawn for the top of "Fonds".
    std::function<void(QImage preview)> backdrop;
};

// Draws `backdropFile` first when it is there (when `known` is empty),
// lists the film's pictures (idem) and fetches the
// thumbnails of pictures[from…] into `scratchPicture`, one at a time. The
// bar moves with the thumbnails. Returns the plug-in's result of `artwork`;
// a thumbnail that fails is reported null and the others still come.
CPluginWorker::Job ThumbnailsJob(const CSiteExports& site, const CString& filmId, std::vector<CArtwork> known,
                                 int from, const CString& scratchPicture, const CString& backdropFile,
                                 ArtworkSinks sinks);

// Fetches `picture` whole into `scratchPicture` and reads it back with the
// image library: a file it cannot read is refused (non-zero, with the text
// given to `failed`) before it can take the cover's place. A backdrop's
// preview goes to `preview`.
CPluginWorker::Job WholePictureJob(const CSiteExports& site, const CString& filmId, const CArtwork& picture,
                                   const CString& scratchPicture, std::function<void(QImage preview)> preview,
                                   std::function<void(CString text)> failed);
