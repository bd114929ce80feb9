// The double-click path, from the result list's double-click to the cover
// drawn in the frame: the site plug-in's library (a test plug-in that only
// copies a sheet and a 1000 x 1500 colour JPEG), temp.film and temp.jpg read
// back, the JPEG decoded to 128 colours, the eight fields set and the cover
// stretched into the frame and painted. The reference does the bare work
// underneath in the same run: the two file copies and a bare libjpeg decode
// with the same settings. The last lines give the best times and their ratio
// (target: under 50 ms for the whole path).
//
// The plug-in runs on a worker thread while the window waits in its event
// loop. The same path with the call made on the window's thread, as it was
// before the worker existed, is measured beside it for the photo and for a
// film of the demo site (demo.so and its catalogue): the worker may cost at
// most 5 ms more, on the wall clock (the CPU time of the window's thread
// leaves out the plug-in's own work, so it cannot compare the two).
#include "app/coverapp.h"
#include "app/coverframe.h"
#include "app/plugin/siteplugins.h"
#include "app/resultlist.h"
#include "bench/benchreport.h"
#include "bench/coverdialog.h"
#include "bench/dialogsearch.h"
#include "bench/photo_jpeg.h"
#include "platform/message.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Setup {
    fs::path dir;          // start-up directory
    std::string source;    // what the plug-in copies: source + ".film" / ".jpg"
    std::unique_ptr<CCoverSearchDlg> dlg;
};
Setup* g_setup = nullptr;

enum Film { kPhoto, kDemoFilm };
enum CallPath { kOnWorker, kOnWindowThread };

struct FilmToShow {
    const char* words;  // typed to list it alone
    const char* title;  // its sheet's first line
};
const FilmToShow kFilms[] = {{"BENCH", "Bench film"}, {"GRAND BLEU", "Le Grand Bleu"}};

// The double-click as the window now takes it: the call on its worker
// thread, the window's event loop running until the film is shown.
void DoubleClickOnWorker(CCoverSearchDlg& dlg) {
    dlg.OnDblClkResults();
    while (dlg.IsFetching()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The double-click as it was before the worker thread: the plug-in called
// on the window's thread, writing temp.film and temp.jpg itself, each
// position drawn at once.
void SetPositionNow(void* window, int position) {
    auto* bar = static_cast<QProgressBar*>(window);
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    bar->repaint();
}
void DoubleClickOnWindowThread(CCoverSearchDlg& dlg) {
    const CFilmMatch* match = dlg.m_wndResults->SelectedMatch();
    if (!match) return;
    const CString strId = match->GetId();
    const CString strSheet = dlg.m_strDir + "temp.film";
    const CString strPicture = dlg.m_strDir + "temp.jpg";
    bool imported = false;
    if (TalvoreImportFunction importFilm = CSitePlugins::Process().FindImport(match->GetSite())) {
        const char* id = strId.c_str();
        const char* sheet = strSheet.c_str();
        const char* picture = strPicture.c_str();
        TalvoreProgress progress{dlg.m_wndProgress, &SetPositionNow, nullptr};
        imported = importFilm(&id, &sheet, &picture, &progress) == 0;
    }
    SetPositionNow(dlg.m_wndProgress, 0);
    if (imported) dlg.LoadSheet();
    dlg.OnPaint();
}

void ListAndSelect(CCoverSearchDlg& dlg, const char* words) {
    dlg.m_wndWords->setText(QString::fromUtf8(words));
    dialogsearch::EnterAndWait(dlg);
    QAbstractItemModel* model = dlg.m_wndResults->model();
    dlg.m_wndResults->selectionModel()->select(model->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
}

// Arguments: the film (Film), the path of the call (CallPath).
void BM_DoubleClickToCover(benchmark::State& state) {
    CCoverSearchDlg& dlg = *g_setup->dlg;
    const FilmToShow& film = kFilms[state.range(0)];
    const auto doubleClick = state.range(1) == kOnWorker ? &DoubleClickOnWorker : &DoubleClickOnWindowThread;
    ListAndSelect(dlg, film.words);
    const QString title = QString::fromUtf8(film.title);
    for (auto _ : state) {
        // Every round shows the film anew, as if another one had been shown before.
        dlg.m_wndLine1->clear();
        dlg.m_wndCover->GetDC()->Fill(0);
        doubleClick(dlg);
        dlg.m_wndCover->repaint();
        if (dlg.m_wndLine1->text() != title) {
            state.SkipWithError("the film was not shown");
            break;
        }
    }
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, got, out);
    std::fclose(in);
    return std::fclose(out) == 0;
}

// The same copies as the plug-in, then libjpeg alone with the reader's
// settings (128 colours, two passes, Floyd-Steinberg) into a fresh buffer.
void BM_BareCopyAndDecode(benchmark::State& state) {
    const std::string sheet = (g_setup->dir / "ref.film").string();
    const std::string picture = (g_setup->dir / "ref.jpg").string();
    for (auto _ : state) {
        if (!CopyFile(g_setup->source + ".film", sheet) || !CopyFile(g_setup->source + ".jpg", picture)) {
            state.SkipWithError("copy failed");
            break;
        }
        if (benchphoto::DecodeBareLibjpeg(picture, false) == 0) {
            state.SkipWithError("cannot open the copy");
            break;
        }
    }
}

BENCHMARK(BM_DoubleClickToCover)
    ->Args({kPhoto, kOnWorker})
    ->Args({kPhoto, kOnWindowThread})
    ->Args({kDemoFilm, kOnWorker})
    ->Args({kDemoFilm, kOnWindowThread})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCopyAndDecode)->Unit(benchmark::kMillisecond);

// The worker against the call on the window's thread, best wall-clock times.
void ReportWorkerCost(const benchreport::TimeKeeper& reporter, const char* film, const char* onWorker,
                      const char* onWindowThread) {
    const std::optional<benchreport::Times> after = reporter.Best(onWorker);
    const std::optional<benchreport::Times> before = reporter.Best(onWindowThread);
    if (!after || !before) return;
    const double added = after->real - before->real;
    std::printf("double-click to cover, %s: worker thread %.2f ms, window's thread %.2f ms, %+.2f ms"
                " (target: at most +5 ms)\n",
                film, after->real, before->real, added);
    benchreport::Report(std::string("cover worker vs main thread: ") + film, after->real, before->real,
                        after->real / before->real, "<= ref + 5 ms", added <= 5.0);
}

}  // namespace

int main(int argc, char** argv) {
    const coverdialog::Headless headless(argv[0]);

    Setup setup;
    setup.dir = fs::temp_directory_path() / ("talvore-cover-bench-" + std::to_string(::getpid()));
    fs::create_directories(setup.dir / "src");
    setup.source = (setup.dir / "src" / "bench").string();
    if (!benchphoto::WritePhotoJpeg(setup.source + ".jpg")) {
        std::fprintf(stderr, "cannot write the picture\n");
        return 1;
    }
    std::ofstream(setup.source + ".film", std::ios::binary)
        << "Bench film\nBench film\n2024\nA. Director\nA. Actor, B. Actress\nDrama\n100 min\n"
           "A synopsis long enough to wrap in the multi-line field, as real ones do.\n";
    std::ofstream(setup.dir / "Film.id2", std::ios::binary)
        << "talvore-test-copy\t" << setup.source << "\tBENCH FILM\ndemo\t101\tLE GRAND BLEU\n";
    for (const char* plugin : {"talvore-test-copy.so", "demo.so"}) {
        if (!fs::exists(fs::path(argv[0]).parent_path() / plugin)) {
            std::fprintf(stderr, "%s is not beside the benchmark: build the tests' plug-ins and demo.so\n", plugin);
            return 1;
        }
    }

    setup.dlg = std::make_unique<CCoverSearchDlg>();
    setup.dlg->m_strDir = setup.dir.string() + "/";
    setup.dlg->OnInitDialog();
    setup.dlg->show();
    QApplication::processEvents();
    g_setup = &setup;

    benchreport::TimeKeeper reporter;
    coverdialog::RunInterleaved(argc, argv, reporter);

    g_setup = nullptr;
    setup.dlg.reset();
    fs::remove_all(setup.dir);

    coverdialog::ReportPath(reporter, "BM_DoubleClickToCover/0/0", "BM_BareCopyAndDecode", "double-click to cover",
                            "bare copy + libjpeg", "cover double-click (abs)");
    ReportWorkerCost(reporter, "photo", "BM_DoubleClickToCover/0/0", "BM_DoubleClickToCover/0/1");
    ReportWorkerCost(reporter, "demo film", "BM_DoubleClickToCover/1/0", "BM_DoubleClickToCover/1/1");
    return 0;
}
