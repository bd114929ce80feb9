// The search as the user sees it: "Chercher" pressed, the index read and
// scored, the records sorted into the list, and the list painted.
//  - a search listing 100,000 films: under 0.2 s;
//  - three common words on a 1,000,000-line index: at most 2x
//    `grep -c -F -e A -e B -e C` on the same file, in the same run;
//  - the peak memory of the same words on a 10,000,000-line index, in a
//    fresh process (this program run with --dialog-once): at most 100 bytes
//    per listed film above the size of the program with its dialog open;
//  - results while typing: ten characters typed at 80 ms intervals into the
//    word box on a 10,000,000-line index (a quarter of its titles with
//    accents or other scripts), the typing's search listing its rows after
//    the pause: the longest stretch the window's thread is busy, seen from
//    its event loop (the largest gap between the ticks of a 1 ms timer), at
//    most one frame (16 ms);
//  - Enter on three common words of that index, read off the window's
//    thread: the longest stretch the window's thread is busy until the rows
//    are listed, at most one frame (16 ms).
#include "app/coverapp.h"
#include "app/indexsearch.h"
#include "app/resultlist.h"
#include "bench/benchchild.h"
#include "bench/benchreport.h"
#include "bench/search_index.h"
#include "bench/windowhold.h"
#include "bench/dialogsearch.h"
#include "platform/message.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <ctime>
#include <unistd.h>

namespace {

// The dialog's search, painted; returns the films listed.
int SearchShown(CCoverSearchDlg& dlg) {
    dialogsearch::EnterAndWait(dlg);
    dlg.m_wndResults->viewport()->repaint();
    QApplication::processEvents();
    return int(dlg.m_wndResults->Model()->Rows().size());
}

// Opens the dialog on `dir` with `typed` in the word box.
void Prepare(CCoverSearchDlg& dlg, const std::filesystem::path& dir, const QString& typed) {
    dlg.m_strDir = dir.string() + "/";
    dlg.OnInitDialog();
    dlg.show();
    QApplication::processEvents();
    dlg.m_wndWords->setText(typed);
}

// The best wall-clock time of `runs` searches, in milliseconds.
double BestSearchMs(CCoverSearchDlg& dlg, int runs, int& films) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        films = SearchShown(dlg);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A directory holding `index` as its Film.id2 (a link: the index stays in the build directory).
std::filesystem::path DirectoryFor(const std::filesystem::path& index, const std::string& name) {
    const std::filesystem::path dir = index.parent_path() / name;
    std::filesystem::create_directories(dir);
    std::error_code ec;
    std::filesystem::remove(dir / "Film.id2", ec);
    std::filesystem::create_symlink(index, dir / "Film.id2");
    return dir;
}

const char* const kCommonWords[] = {"GRAND", "BLEU", "NUIT"};

// The child: one search through the dialog; prints the films listed and the
// bytes the search added to the peak resident size.
int DialogOnce(const std::filesystem::path& dir) {
    CCoverSearchDlg dlg;
    Prepare(dlg, dir, "grand bleu nuit");
    int films = 0;
    const long peak = benchchild::PeakBytesAbove([&] { films = SearchShown(dlg); });
    std::printf("%d %ld\n", films, peak);
    return 0;
}

// Types `typed` (ten characters) at 80 ms intervals into the word box of a
// dialog on the 10M-line index, and measures the window's thread until the
// typing's rows are shown.
void MeasureTyping(const std::filesystem::path& data, const QString& typed, const char* row) {
    const std::filesystem::path dir =
        DirectoryFor(benchindex::EnsureIndex(data, "10m-mixed", 10000000, 4, true), "dialog-10m-mixed");
    CCoverSearchDlg dlg;
    Prepare(dlg, dir, "");
    dlg.m_wndWords->setFocus();
    int listed = 0;
    QObject::connect(dlg.m_pIndexSearch, &CIndexSearch::typedRowsListed, [&listed] { ++listed; });
    QElapsedTimer sinceLastKey;
    double lastKeyToRowsMs = -1;
    QObject::connect(dlg.m_pIndexSearch, &CIndexSearch::typedRowsListed,
                     [&] { lastKeyToRowsMs = double(sinceLastKey.nsecsElapsed()) / 1e6; });
    for (int i = 0; i < typed.size(); ++i) {
        QTimer::singleShot(80 * (i + 1), Qt::PreciseTimer, &dlg, [&, i] {
            const QString key(typed[i]);
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
            QApplication::sendEvent(dlg.m_wndWords, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
            QApplication::sendEvent(dlg.m_wndWords, &release);
            if (i + 1 == typed.size()) sinceLastKey.start();
        });
    }
    // Until the rows are shown and painted (a long list reaches the view a
    // slice at a time, up to the rows it lists ahead), and a little beyond.
    QElapsedTimer afterRows;
    double busyAt = 0;
    double busyCpu = 0;
    double mostCpu = 0;
    CMatchListModel* model = dlg.m_wndResults->Model();
    const double busy = windowhold::LongestBusyMs([&] {
        if (listed == 0 || model->IsListingAhead()) return false;
        if (!afterRows.isValid()) afterRows.start();
        return afterRows.elapsed() > 100;
    }, busyAt, busyCpu, mostCpu);
    std::printf("typing \"%s\" at 80 ms a key on 10M lines: %d films listed %.0f ms after the last key; the window's "
                "thread busy at most %.2f ms at a stretch (%.2f ms of its own processor time), ending %.0f ms "
                "after the first key was due (target <= 16 ms)\n",
                typed.toUtf8().constData(), int(dlg.m_wndResults->Model()->Rows().size()), lastKeyToRowsMs, busy, busyCpu,
                busyAt - 80);
    std::printf("the most processor time the window's thread took between two ticks: %.2f ms\n", mostCpu);
    benchreport::Report(row, busy, -1, busy / 16.0, "<= 16 ms", listed > 0 && busy <= 16.0);

}

// Enter on three common words of the 10M-line index (millions of films):
// the index is read off the window's thread, then its rows are listed; the
// longest stretch the window's thread is busy, from Enter until the rows
// the list takes ahead are there.
void MeasureEnter(const std::filesystem::path& data) {
    const std::filesystem::path dir =
        DirectoryFor(benchindex::EnsureIndex(data, "10m-mixed", 10000000, 4, true), "dialog-10m-mixed");
    CCoverSearchDlg dlg;
    Prepare(dlg, dir, QStringLiteral("grand bleu nuit"));
    // Read once before, so both runs find the index cached.
    dialogsearch::EnterAndWait(dlg);
    QElapsedTimer afterRows;
    double busyAt = 0, busyCpu = 0, mostCpu = 0;
    bool started = false;
    CMatchListModel* model = dlg.m_wndResults->Model();
    QTimer::singleShot(50, &dlg, [&] {
        dlg.OnSearch();
        started = true;
    });
    const double busy = windowhold::LongestBusyMs([&] {
        if (!started || dlg.m_pIndexSearch->IsSearchingNow() || model->IsListingAhead()) return false;
        if (!afterRows.isValid()) afterRows.start();
        return afterRows.elapsed() > 100;
    }, busyAt, busyCpu, mostCpu);
    std::printf("Enter on \"grand bleu nuit\", 10M lines: %d films listed; the window's thread busy at most %.2f ms "
                "at a stretch (%.2f ms of its own processor time) (target <= 16 ms)\n",
                int(model->Rows().size()), busy, busyCpu);
    benchreport::Report("Enter 3 words 10M, window busy (abs)", busy, -1, busy / 16.0, "<= 16 ms", busy <= 16.0);
}

// A selective word, and two common ones that list millions of films.
void MeasureTypings(const std::filesystem::path& data) {
    MeasureTyping(data, QStringLiteral("vadrouille"), "typing 10 keys 10M, window busy (abs)");
    MeasureTyping(data, QStringLiteral("grand bleu"), "typing 10 keys 10M, millions listed (abs)");
    MeasureEnter(data);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ScopedMessageRecorder messages;
    if (argc == 3 && std::string(argv[1]) == "--dialog-once") return DialogOnce(argv[2]);

    const std::filesystem::path data = benchindex::DataDir();
    if (argc == 2 && std::string(argv[1]) == "--typing-only") {
        MeasureTypings(data);
        return 0;
    }
    const std::filesystem::path million = benchindex::EnsureIndex(data, "1m", 1000000);

    // 400,000 lines, one in four holding the word: 100,000 films listed.
    const std::filesystem::path shownDir = data / "dialog-100k";
    std::filesystem::create_directories(shownDir);
    if (!std::filesystem::exists(shownDir / "Film.id2"))
        benchindex::WriteIndex(shownDir / "Film.id2", 400000, "VADROUILLE", 4);
    {
        CCoverSearchDlg dlg;
        Prepare(dlg, shownDir, "vadrouille");
        int films = 0;
        const double shown = BestSearchMs(dlg, 7, films);
        std::printf("search listing %d films, sorted and painted: %.1f ms (target < 200 ms)\n", films, shown);
        benchreport::Report("dialog 100k films shown (abs)", shown, -1, shown / 200.0, "< 200 ms", shown < 200.0);
    }

    const std::filesystem::path commonDir = DirectoryFor(million, "dialog-1m");
    {
        CCoverSearchDlg dlg;
        Prepare(dlg, commonDir, "grand bleu nuit");
        double ours = 1e30;
        int films = 0;
        benchchild::Result grep;
        const std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
        for (int i = 0; i < 5; ++i) {
            benchchild::Keep(grep, benchchild::Run(benchchild::GrepCountArgs(words, million.string())));
            ours = std::min(ours, BestSearchMs(dlg, 1, films));
        }
        std::printf("dialog, 3 common words on 1M lines: %d films; %.1f / %.1f ms = %.3f (target <= 2.0)\n", films, ours,
                    grep.wallMs, ours / grep.wallMs);
        benchreport::ReportAtMost("dialog 3 words 1M vs grep -e x3", ours, grep.wallMs, 2.0);
    }

    MeasureTypings(data);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path tenMillion = DirectoryFor(benchindex::EnsureIndex(data, "10m", 10000000), "dialog-10m");
    const benchchild::Result child = benchchild::Run({self, "--dialog-once", tenMillion.string()});
    long films = 0, peak = 0;
    if (child.ok && std::sscanf(child.output.c_str(), "%ld %ld", &films, &peak) == 2 && films > 0) {
        const double perFilm = double(peak) / double(films);
        std::printf("dialog search peak memory: %.1f MB above idle for %ld films, %.1f bytes per film\n",
                    double(peak) / 1e6, films, perFilm);
        benchreport::Report("dialog peak bytes per film (10M)", perFilm, -1, perFilm / 100.0, "<= 100 B", perFilm <= 100.0);
    }
    return 0;
}
