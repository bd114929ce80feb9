// A big poster shows fast. A poster chosen among a film's pictures is often
// TMDb's original, 2000 x 3000: from temp.jpg to the cover drawn in a real
// cover frame (107 x 137, the dialog's), the picture read at the frame's
// scale (ReadCoverPicture: libjpeg's DCT scaling, then 128 colours),
// stretched into the frame's inside and painted. The reference, in the same
// run, is libjpeg alone decoding the same file at that same scale with the
// reader's settings (128 colours, two passes). Target: at most 1.2 times the
// reference. The same path with the picture read whole, as the cover read
// it before, is measured beside it for comparison.
#include "app/artwork/coverpicture.h"
#include "app/coverframe.h"
#include "bench/benchreport.h"
#include "bench/coverdialog.h"
#include "bench/photo_jpeg.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <jpeglib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPosterWidth = 2000;
constexpr int kPosterHeight = 3000;

std::string g_picture;
CCoverFrame* g_frame = nullptr;

// The scale libjpeg chose for the frame: what the reference decodes at.
unsigned g_eighths = 8;

enum Read { kAtFrameScale, kWhole };

// Arguments: Read.
void BM_CoverDrawn(benchmark::State& state) {
    const QSize inside = g_frame->InsideSize();
    const bool scaled = state.range(0) == kAtFrameScale;
    for (auto _ : state) {
        CImage picture;
        if (!ReadCoverPicture(g_picture, scaled ? inside.width() : 0, scaled ? inside.height() : 0, picture)) {
            state.SkipWithError("cannot read the poster");
            break;
        }
        CDC* dc = g_frame->GetDC();
        CPalette* old = dc->SelectPalette(picture.GetPalette(), TRUE);
        dc->RealizePalette();
        g_frame->ClearInside();
        const QRect cover = g_frame->CoverRect(picture.GetWidth(), picture.GetHeight());
        picture.Stretch(dc, cover.x(), cover.y(), cover.width(), cover.height(), 0, 0, -1, -1);
        dc->SelectPalette(old, TRUE);
        g_frame->repaint();
        if (scaled) g_eighths = unsigned((picture.GetWidth() * 8 + kPosterWidth - 1) / kPosterWidth);
    }
}

void BM_BareLibjpegAtThatScale(benchmark::State& state) {
    for (auto _ : state) {
        if (benchphoto::DecodeBareLibjpeg(g_picture, true, g_eighths) == 0) {
            state.SkipWithError("cannot open the poster");
            break;
        }
    }
}

// The scaled path first, so that the reference knows its scale.
BENCHMARK(BM_CoverDrawn)->Arg(kAtFrameScale)->Arg(kWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibjpegAtThatScale)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const coverdialog::Headless headless(argv[0]);
    g_picture = (fs::temp_directory_path() / ("talvore-artwork-bench-" + std::to_string(::getpid()) + ".jpg")).string();
    if (!benchphoto::WritePhotoJpeg(g_picture, kPosterWidth, kPosterHeight)) {
        std::fprintf(stderr, "cannot write %s\n", g_picture.c_str());
        return 1;
    }
    QWidget window;
    auto* frame = new CCoverFrame(&window);
    frame->setGeometry(10, 10, 107, 137);
    window.resize(200, 200);
    window.show();
    QApplication::processEvents();
    g_frame = frame;

    benchreport::Initialize(argc, argv, {"--benchmark_repetitions=10"});
    benchreport::TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::remove(g_picture);

    const std::optional<benchreport::Times> scaled = reporter.Best("BM_CoverDrawn/0");
    const std::optional<benchreport::Times> whole = reporter.Best("BM_CoverDrawn/1");
    const std::optional<benchreport::Times> bare = reporter.Best("BM_BareLibjpegAtThatScale");
    if (!scaled || !whole || !bare) return 1;
    std::printf("2000x3000 poster to the cover drawn: at the frame's scale (%u/8) %.2f ms, read whole %.2f ms;"
                " bare libjpeg at %u/8 %.2f ms; ratio %.3f (target <= 1.2), whole %.3f\n",
                g_eighths, scaled->real, whole->real, g_eighths, bare->real, scaled->real / bare->real,
                whole->real / bare->real);
    benchreport::ReportAtMost("artwork: 2000x3000 poster to cover drawn", scaled->real, bare->real, 1.2);
    return 0;
}
