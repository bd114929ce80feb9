// A folder of 200 films through the folder window: "Tout chercher" with warm
// caches and "Enregistrer les sûrs" for its 150 sure films, each timed from
// the click to the job's end, against the same searches (the index, then
// tmdb.so's `search`) and the same fetches and saves (tmdb.so's `import`,
// then the .nfo and the poster written beside the film) called directly in
// a loop, with no window and no job. tmdb.so is loaded from the plug-in
// folder and asks a real HTTP server on 127.0.0.1 in TMDb's shapes; the
// start-up directory holds a 1,000,000-line index, a quarter of it accented.
// Also: the window's longest hold while 2,000 films are listed.
#include "app/coversearchdlg.h"
#include "app/library/folderdlg.h"
#include "app/library/foldermatch.h"
#include "app/library/librarysave.h"
#include "app/plugin/sitefolders.h"
#include "app/search/filmindex.h"
#include "bench/benchreport.h"
#include "bench/search_index.h"
#include "bench/windowhold.h"
#include "platform/message.h"
#include "tests/support/jpegfixture.h"
#include "tests/tmdb/catalogueserver.h"

#include <QApplication>
#include <QPushButton>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;
constexpr int kSureFilms = 150;
constexpr int kFilms = 200;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// French titles as a collection has them, a third with accents; two words
// each so that names stay apart from the index's vocabulary.
const char* const kFirst[] = {"Été", "Lumière", "Rivière", "Forêt", "Orage", "Sentier", "Hiver", "Étoile",
                              "Jardin", "Rêve"};
const char* const kSecond[] = {"Perdu", "Éternel", "Brûlant", "Caché", "Sauvage", "Tranquille", "Blessé", "Ancien",
                               "Fragile", "Lointain"};

std::string Ascii(std::string text) {
    static const std::pair<const char*, const char*> folds[] = {{"É", "E"}, {"é", "e"}, {"è", "e"}, {"ê", "e"},
                                                                {"û", "u"}, {"â", "a"}, {"ç", "c"}};
    for (const auto& [from, to] : folds)
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from))
            text.replace(at, std::strlen(from), to);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return text;
}

struct Collection {
    std::vector<tmdbtest::CatalogueFilm> catalogue;
    std::vector<std::string> files;  // the film files' names, in the folder
};

// 150 films the site knows once under their title and year, 25 it knows
// twice in one year, 25 it does not know.
Collection MakeCollection() {
    Collection made;
    for (int i = 0; i < kFilms; ++i) {
        const std::string title = std::string(kFirst[i % 10]) + " " + kSecond[(i / 10) % 10] + " " +
                                  std::to_string(i / 100 + 1);
        const int year = 1950 + i % 70;
        const std::string words = Lower(Ascii(title));
        const std::string date = std::to_string(year) + "-05-01";
        if (i < kSureFilms) {
            made.catalogue.push_back({1000 + i, title, title, date, words});
        } else if (i < kSureFilms + 25) {
            made.catalogue.push_back({1000 + i, title, title, date, words});
            made.catalogue.push_back({5000 + i, title, title + " (version longue)", date, words});
        }
        std::string name = Ascii(title);
        std::replace(name.begin(), name.end(), ' ', '.');
        made.files.push_back(name + "." + std::to_string(year) + ".1080p.BluRay.x264-GRP.mkv");
    }
    return made;
}

struct Tmdb {
    TalvoreSearchFunction search = nullptr;
    TalvoreImportFunction import = nullptr;
};

TalvoreProgress Quiet() { return TalvoreProgress{nullptr, [](void*, int) {}, [](void*) { return 0; }}; }

// The reference of "Tout chercher": each film's index search and TMDb search, called in a loop.
double DirectSearchesMs(const fs::path& start, const fs::path& films, const Collection& collection, const Tmdb& tmdb) {
    const auto began = Clock::now();
    int found = 0;
    for (const std::string& file : collection.files) {
        const CFilmWords words = WordsFromName((films / file).string());
        found += int(SearchFilmIndex((start / "Film.id2").string(), SearchWordsOf(words.strWords)).size());
        TalvoreProgress progress = Quiet();
        tmdb.search(words.strWords.c_str(), [](void* count, const char*, const char*) { ++*static_cast<int*>(count); },
                    &found, &progress);
    }
    benchmark::DoNotOptimize(found);
    return MsSince(began);
}

// The reference of "Enregistrer les sûrs": each sure film's import into a
// pair, then its .nfo and poster written beside it, in a loop.
double DirectSavesMs(const fs::path& start, const fs::path& films, const Collection& collection, const Tmdb& tmdb) {
    const fs::path pair = start / "direct";
    fs::create_directories(pair);
    const auto began = Clock::now();
    for (int i = 0; i < kSureFilms; ++i) {
        const std::string id = std::to_string(1000 + i);
        const std::string sheet = (pair / "temp.film").string(), picture = (pair / "temp.jpg").string();
        const char* idText = id.c_str();
        const char* sheetText = sheet.c_str();
        const char* pictureText = picture.c_str();
        TalvoreProgress progress = Quiet();
        if (tmdb.import(&idText, &sheetText, &pictureText, &progress) != 0) return -1;
        const std::optional<CFilmFile> film = FindFilm((films / collection.files[std::size_t(i)]).string());
        if (!film || SaveToLibrary(*film, pair.string(), "tmdb", id, [](const CString&) { return false; }).outcome !=
                         CLibrarySave::saved)
            return -1;
    }
    return MsSince(began);
}

void RemoveSheets(const fs::path& films) {
    for (const auto& entry : fs::directory_iterator(films)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".nfo") || name.ends_with("-poster.jpg")) fs::remove(entry.path());
    }
}

template <class Done>
double ClickAndWaitMs(QPushButton* button, Done done) {
    const auto began = Clock::now();
    button->click();
    while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return MsSince(began);
}

int Count(const CFilmFolderDlg& folder, CFolderFilm::State state) {
    int count = 0;
    for (const CFolderFilm& film : folder.Films()) count += film.state == state;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("no_proxy", "*", 1);
    ::unsetenv("TMDB_API_KEY");
    // Warm caches never wait for the site's pace; the first, cold run that
    // fills them would, by design, take 200 searches at four a second.
    ::setenv("TALVORE_TMDB_TEST_LIMITS", "10000,15000,60000,10000,1", 1);
    QApplication application(argc, argv);
    ScopedMessageRecorder messages;

    const fs::path program = fs::canonical("/proc/self/exe").parent_path();
    const Collection collection = MakeCollection();
    const std::vector<unsigned char> posterBytes = testsupport::EncodeWithLibjpeg(
        342, 513, std::vector<unsigned char>(std::size_t(342) * 513 * 3, 90), testsupport::JpegEncodeOptions{});
    tmdbtest::CatalogueServer site(collection.catalogue, std::string(posterBytes.begin(), posterBytes.end()));
    site.KeepConnections();
    if (!site.Start()) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }

    const fs::path scratch = benchindex::DataDir() / "tmdb-folder";
    std::error_code ec;
    fs::remove_all(scratch, ec);
    const fs::path start = scratch / "start", films = scratch / "Films", plugins = scratch / "plugins";
    const fs::path many = scratch / "Many";
    for (const fs::path& folder : {start, films, plugins, many}) fs::create_directories(folder);
    fs::create_symlink(program / "tmdb.so", plugins / "tmdb.so");
    std::ofstream(start / "tmdb.conf") << tmdbtest::ConfFor(site.server());
    ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    benchindex::WriteIndex(start / "Film.id2", 1000000, "RARE", 1000, {}, 4);
    for (const std::string& file : collection.files) std::ofstream(films / file) << "film";
    for (int i = 0; i < 2000; ++i) {
        const fs::path folder = many / ("Folder." + std::to_string(i / 50));
        fs::create_directories(folder);
        std::ofstream(folder / ("Film." + std::to_string(i) + ".2001.mkv")) << "";
    }
    fs::current_path(start);
    SetSitePluginFolders(std::vector<CString>{plugins.string()});

    void* library = dlopen((plugins / "tmdb.so").c_str(), RTLD_NOW);
    const Tmdb tmdb{library ? reinterpret_cast<TalvoreSearchFunction>(dlsym(library, "search")) : nullptr,
                    library ? reinterpret_cast<TalvoreImportFunction>(dlsym(library, "import")) : nullptr};
    if (!tmdb.search || !tmdb.import) {
        std::fprintf(stderr, "tmdb.so cannot be loaded\n");
        return 1;
    }

    std::vector<double> ours, direct, oursSave, directSave;
    double longestListing = 0, listingCpu = 0, longestMatching = 0, matchingCpu = 0;
    int sure = 0;
    {
        CCoverSearchDlg dlg;
        dlg.m_strDir = start.string() + "/";
        dlg.OnInitDialog();
        dlg.show();
        QApplication::processEvents();

        // 2,000 films listed: the window's longest hold from the open to the last row.
        double at = 0, mostCpu = 0;
        dlg.OpenFilmFolder(many.string());
        longestListing = windowhold::LongestBusyMs([&] { return !dlg.m_pFolderDlg->Job().IsRunning(); }, at,
                                                   listingCpu, mostCpu);
        if (dlg.m_pFolderDlg->Films().size() != 2000) {
            std::fprintf(stderr, "the 2,000 films were not listed\n");
            return 1;
        }

        dlg.OpenFilmFolder(films.string());
        CFilmFolderDlg* folder = dlg.m_pFolderDlg;
        while (folder->Job().IsRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Warms the plug-in's cache: the runs that count answer from it.
        ClickAndWaitMs(folder->m_wndMatchAll, [&] { return !folder->Job().IsRunning(); });
        DirectSearchesMs(start, films, collection, tmdb);
        for (int run = 0; run < kRuns; ++run) {
            direct.push_back(DirectSearchesMs(start, films, collection, tmdb));
            if (run == 0) {
                mostCpu = 0;
                folder->m_wndMatchAll->click();
                longestMatching = windowhold::LongestBusyMs([&] { return !folder->Job().IsRunning(); }, at,
                                                            matchingCpu, mostCpu);
            }
            ours.push_back(ClickAndWaitMs(folder->m_wndMatchAll, [&] { return !folder->Job().IsRunning(); }));
        }
        sure = Count(*folder, CFolderFilm::sure);

        // Saves: the first run of each side fetches what the runs after it
        // find in the cache. Each of ours in a folder window opened afresh,
        // its films searched, as a user would save them.
        for (int run = 0; run <= kRuns; ++run) {
            RemoveSheets(films);
            const double directMs = DirectSavesMs(start, films, collection, tmdb);
            RemoveSheets(films);
            dlg.OpenFilmFolder(films.string());
            folder = dlg.m_pFolderDlg;
            while (folder->Job().IsRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            ClickAndWaitMs(folder->m_wndMatchAll, [&] { return !folder->Job().IsRunning(); });
            const double oursMs = ClickAndWaitMs(folder->m_wndSaveSure, [&] { return !folder->Job().IsRunning(); });
            if (Count(*folder, CFolderFilm::saved) != kSureFilms || directMs < 0) {
                std::fprintf(stderr, "a save failed: %d saved, direct %.0f ms\n", Count(*folder, CFolderFilm::saved),
                             directMs);
                return 1;
            }
            if (run == 0) continue;
            directSave.push_back(directMs);
            oursSave.push_back(oursMs);
        }
        folder->close();
    }
    fs::current_path(scratch);
    SetSitePluginFolders(std::nullopt);

    const double searchMs = Median(ours), searchDirectMs = Median(direct);
    const double saveMs = Median(oursSave), saveDirectMs = Median(directSave);
    std::printf("%d films, %d sure (%.0f %%), 1,000,000-line index, warm caches\n", kFilms, sure, 100.0 * sure / kFilms);
    std::printf("Tout chercher: %.0f ms (median of %d); the same searches called directly: %.0f ms; ratio %.2f\n",
                searchMs, kRuns, searchDirectMs, searchMs / searchDirectMs);
    std::printf("Enregistrer les sûrs, %d films: %.0f ms; the same imports and saves called directly: %.0f ms; "
                "ratio %.2f\n",
                kSureFilms, saveMs, saveDirectMs, saveMs / saveDirectMs);
    std::printf("Longest hold of the window's thread: listing 2,000 films %.1f ms (%.1f ms of its own processor "
                "time); during Tout chercher %.1f ms (%.1f ms)\n",
                longestListing, listingCpu, longestMatching, matchingCpu);
    benchreport::Report("Tout chercher 200 films, warm (abs)", searchMs, searchDirectMs, searchMs / searchDirectMs,
                        "<= 2000 ms", searchMs <= 2000);
    benchreport::Report("Enregistrer les surs 150 films (abs)", saveMs, saveDirectMs, saveMs / saveDirectMs,
                        "<= 10000 ms", saveMs <= 10000);
    benchreport::Report("Folder of 2,000 films, longest hold", longestListing, -1, 0, "<= 16 ms",
                        longestListing <= 16);
    if (sure != kSureFilms) {
        std::fprintf(stderr, "%d films were sure, not %d\n", sure, kSureFilms);
        return 1;
    }
    return 0;
}
