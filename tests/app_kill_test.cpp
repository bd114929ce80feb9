// Kill test, in the manner of the crash tests of well-kept databases: the
// program's real paths that replace files (a plug-in call with its commit,
// saving a film, saving it beside a film file for the library,
// talvore-index -o, the TMDb plug-in's set_key writing tmdb.conf) run in a
// child process that is killed with SIGKILL at a random moment, hundreds of
// times. After each kill, and after the recovery the next start runs, every
// file must be an old version or a new one, whole: temp.film and temp.jpg
// one film's pair, each saved film whole, the .nfo and the poster beside the
// film file whole and the film untouched, Film.id2 the old index or the new
// one, tmdb.conf one key's file with mode 0600; and no writer's scratch file
// is left.
//
// TALVORE_KILL_SECONDS sets the time spent (30 by default); at least
// TALVORE_KILL_COUNT kills (300 by default) are made whatever the time.
#include "app/library/foldersave.h"
#include "app/library/librarysave.h"
#include "app/plugin/scratchpair.h"
#include "app/plugin/talvore_plugin.h"
#include "app/save/filmsave.h"
#include "app/startdir.h"
#include "tests/support/testsupport.h"
#include "tests/tmdb/tmdbserver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ReadText;

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? value : fallback;
}

// The demo site's films as its plug-in serves them.
struct Film {
    std::string sheet;
    std::string picture;
};

std::map<std::string, Film> DemoCatalogue() {
    std::map<std::string, Film> films;
    const fs::path catalogue = testsupport::BinaryDir() / "demo-catalogue";
    if (!fs::is_directory(catalogue)) return films;
    for (const fs::directory_entry& entry : fs::directory_iterator(catalogue)) {
        if (entry.path().extension() != ".film") continue;
        fs::path picture = entry.path();
        picture.replace_extension(".jpg");
        films[entry.path().stem().string()] = Film{ReadText(entry.path()), ReadText(picture)};
    }
    return films;
}

// A sheet as a save writes it: read in text mode (a CR before an LF is
// dropped), written in text mode (every LF becomes CR LF).
std::string SavedSheet(const std::string& sheet) {
    std::string saved;
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        if (sheet[i] == '\r' && i + 1 < sheet.size() && sheet[i + 1] == '\n') continue;
        if (sheet[i] == '\n') saved += '\r';
        saved += sheet[i];
    }
    return saved;
}

std::optional<std::string> ReadIfThere(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return std::nullopt;
    return ReadText(path);
}

class KillTest : public testing::Test {
protected:
    void SetUp() override {
        m_films = DemoCatalogue();
        ASSERT_GE(m_films.size(), 2u) << "the demo catalogue is built with the tests";
        for (const auto& [id, film] : m_films) m_ids.push_back(id);
        m_demo = dlopen((testsupport::BinaryDir() / "demo.so").c_str(), RTLD_NOW);
        ASSERT_NE(m_demo, nullptr) << dlerror();
        m_import = reinterpret_cast<TalvoreImportFunction>(dlsym(m_demo, "import"));
        ASSERT_NE(m_import, nullptr);
        m_start = m_dir.path() / "start";
        fs::create_directory(m_start);
        fs::create_directory(m_dir.path() / "saved");
        fs::create_directory(m_dir.path() / "library");
        testsupport::WriteText(LibraryFilm(), m_filmBytes);
        fs::create_directory(m_dir.path() / "folder");
        for (std::size_t i = 0; i < kFolderFilms; ++i) testsupport::WriteText(FolderFilm(i), m_filmBytes);
    }

    // The child's work until it is killed: film after film through the
    // plug-in and the host's commit, or saved under names in turn.
    [[noreturn]] void FetchForever(unsigned seed) const {
        std::mt19937 random(seed);
        const CString directory = m_start.string() + "/";
        for (;;) {
            const std::string& id = m_ids[random() % m_ids.size()];
            CScratchPair pair(directory);
            if (!pair.IsReady()) _exit(2);
            const char* idText = id.c_str();
            const char* sheet = pair.SheetFile().c_str();
            const char* picture = pair.PictureFile().c_str();
            if (m_import(&idText, &sheet, &picture, nullptr) != 0) _exit(3);
            CString error;
            if (!pair.Commit(error)) _exit(4);
        }
    }

    [[noreturn]] void SaveForever(unsigned seed) const {
        std::mt19937 random(seed);
        const std::string source = m_start.string() + "/";
        for (;;) {
            const std::string base = (m_dir.path() / "saved" / ("film" + std::to_string(random() % 4))).string();
            try {
                SaveFilm(source + "temp.film", source + "temp.jpg", base + ".film", base + ".jpg");
            } catch (...) {
                _exit(5);
            }
        }
    }

    // Saves beside the film file, over and over, answering "Oui" to every
    // question; the .nfo is merged into the last one each time.
    [[noreturn]] void SaveToLibraryForever(const std::string& id) const {
        const std::optional<CFilmFile> film = FindFilm(LibraryFilm().string());
        if (!film) _exit(6);
        for (;;) {
            const CLibrarySave saved =
                SaveToLibrary(*film, m_start.string(), "demo", id, [](const CString&) { return true; });
            if (saved.outcome != CLibrarySave::saved) _exit(7);
        }
    }
    // A folder's sure films saved one after the other, as "Enregistrer les
    // sûrs" does: each fetched into a scratch folder of its own, then its
    // .nfo and poster beside it. A film already saved is passed over.
    [[noreturn]] void SaveFolderOnce() const {
        CSiteExports demo;
        demo.site = "demo";
        demo.importFilm = m_import;
        TalvoreProgress progress{nullptr, [](void*, int) {}, [](void*) { return 0; }};
        for (std::size_t i = 0; i < kFolderFilms; ++i) {
            const std::optional<CFilmFile> film = FindFilm(FolderFilm(i).string());
            if (!film) _exit(8);
            SaveSureFilm(*film, demo, FolderFilmId(i), m_start.string(), &progress);
        }
        _exit(0);
    }
    static constexpr std::size_t kFolderFilms = 4;
    fs::path FolderFilm(std::size_t i) const {
        return m_dir.path() / "folder" / ("Film." + std::to_string(i) + ".2001.mkv");
    }
    fs::path FolderBeside(std::size_t i, const std::string& suffix) const {
        return m_dir.path() / "folder" / ("Film." + std::to_string(i) + ".2001" + suffix);
    }
    const std::string& FolderFilmId(std::size_t i) const { return m_ids[i % m_ids.size()]; }

    fs::path LibraryFilm() const { return m_dir.path() / "library" / "Le.Grand.Bleu.1988.1080p.BluRay.x264-GRP.mkv"; }
    fs::path Beside(const std::string& suffix) const {
        return m_dir.path() / "library" / ("Le.Grand.Bleu.1988.1080p.BluRay.x264-GRP" + suffix);
    }

    // tmdb.so's set_key, key after key, in the folder of `keys`: each checked
    // with the local server, then written into tmdb.conf.
    [[noreturn]] void SetKeysForever(TalvoreSetKeyFunction setKey, unsigned seed) const {
        std::mt19937 random(seed);
        if (chdir((m_dir.path() / "keys").c_str()) != 0) _exit(6);
        TalvoreProgress progress{nullptr, [](void*, int) {}, [](void*) { return 0; }};
        for (;;)
            if (setKey(kKeys[random() % 2], &progress) != 0) _exit(7);
    }

    // No writer's scratch file is left in `folder` once start-up ran there.
    void ExpectNoScratchAfterStartUp(const fs::path& folder) {
        RemoveStaleWriterScratch(folder.string());
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            ASSERT_FALSE(name.rfind(".talvore-", 0) == 0 && name.ends_with(".tmp"))
                << name << " outlives the next start after kill " << m_kills;
        }
    }

    static constexpr const char* kKeys[2] = {"key-a-0000", "key-b-1111"};

    // One pair of one film in the start-up directory, as a first fetch leaves it.
    void FetchOnce(const std::string& id) const {
        const Film& film = m_films.at(id);
        testsupport::WriteText(m_start / "temp.film", film.sheet);
        testsupport::WriteText(m_start / "temp.jpg", film.picture);
    }

    // The film whose pair temp.film and temp.jpg are, or empty for none.
    std::string PairFilm() const {
        const auto sheet = ReadIfThere(m_start / "temp.film");
        const auto picture = ReadIfThere(m_start / "temp.jpg");
        if (!sheet || !picture) return std::string();
        for (const auto& [id, film] : m_films)
            if (film.sheet == *sheet && film.picture == *picture) return id;
        return std::string();
    }

    // Kills `child` after `wait`; true when it was still running (the kill
    // landed), false when it had ended on its own. A child that ended with a
    // failure of its own (its status > 0) is a failure of the test.
    bool KillAfter(pid_t child, std::chrono::microseconds wait) {
        std::this_thread::sleep_for(wait);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "a child failed on its own, status " << WEXITSTATUS(status);
            ++m_outcomes["child failed on its own"];
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    testsupport::TempDir m_dir;
    fs::path m_start;
    std::map<std::string, Film> m_films;
    std::vector<std::string> m_ids;
    void* m_demo = nullptr;
    TalvoreImportFunction m_import = nullptr;
    std::map<std::string, int> m_outcomes;
    int m_kills = 0;
    const std::string m_filmBytes = std::string(4096, 'F') + "a film the save must never touch";
};

// An export of `films` films for talvore-index, some of whose titles are
// accented, numbered from `first`.
void WriteExport(const fs::path& path, int first, int films) {
    gzFile file = gzopen(path.c_str(), "wb1");
    ASSERT_NE(file, nullptr);
    for (int id = first; id < first + films; ++id) {
        const std::string line = R"({"adult":false,"id":)" + std::to_string(id) + R"(,"original_title":")" +
                                 (id % 3 == 0 ? "L'été n°" : "Film number ") + std::to_string(id) +
                                 R"(","popularity":1.5,"video":false})" "\n";
        gzwrite(file, line.data(), unsigned(line.size()));
    }
    gzclose(file);
}

pid_t StartIndexTool(const fs::path& input, const fs::path& output) {
    const std::string program = (testsupport::BinaryDir() / "talvore-index").string();
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        execl(program.c_str(), program.c_str(), "tmdb", input.c_str(), "-o", output.c_str(), nullptr);
        _exit(127);
    }
    return child;
}

TEST_F(KillTest, EveryFileIsTheOldOrTheNewVersionWholeAfterAKillAtAnyMoment) {
    const long seconds = EnvNumber("TALVORE_KILL_SECONDS", 30);
    const long leastKills = EnvNumber("TALVORE_KILL_COUNT", 300);
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::printf("kill test: seed %u, %ld s, at least %ld kills\n", seed, seconds, leastKills);

    // The index tool's two lists and the index each one gives, made by
    // runs that were let finish; and how long such a run takes.
    const fs::path listA = m_dir.path() / "a.json.gz", listB = m_dir.path() / "b.json.gz";
    WriteExport(listA, 1, 60000);
    WriteExport(listB, 500000, 70000);
    const fs::path index = m_dir.path() / "Film.id2";
    std::map<std::string, std::string> indexes;
    auto fullRun = std::chrono::microseconds(0);
    for (const fs::path& list : {listA, listB}) {
        const auto began = Clock::now();
        int status = 0;
        waitpid(StartIndexTool(list, index), &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "talvore-index runs";
        fullRun = std::max(fullRun, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began));
        indexes[ReadText(index)] = list.filename().string();
    }
    ASSERT_EQ(indexes.size(), 2u);

    // set_key's site: a local server that takes either key.
    tmdbtest::Server site;
    site.routes().Get("/3/authentication", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"success": true, "status_code": 1})", "application/json");
    });
    ASSERT_TRUE(site.Start());
    void* tmdb = dlopen((testsupport::BinaryDir() / "tmdb.so").c_str(), RTLD_NOW);
    ASSERT_NE(tmdb, nullptr) << dlerror();
    const auto setKey = reinterpret_cast<TalvoreSetKeyFunction>(dlsym(tmdb, "set_key"));
    ASSERT_NE(setKey, nullptr);
    ::setenv("no_proxy", "*", 1);
    ::setenv("XDG_CACHE_HOME", (m_dir.path() / "cache").c_str(), 1);
    fs::create_directory(m_dir.path() / "keys");
    const std::string where = "api_base = " + site.base() + "/3\n";
    const auto keyConf = [&](int key) { return where + "api_key = " + kKeys[key] + "\n"; };
    testsupport::WriteText(m_dir.path() / "keys" / "tmdb.conf", keyConf(0));
    ::chmod((m_dir.path() / "keys" / "tmdb.conf").c_str(), 0600);

    FetchOnce(m_ids.front());
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; m_kills < leastKills || Clock::now() < deadline; ++round) {
        const int kind = round % 6;
        if (kind == 0) {
            // A plug-in call and its commit, film after film.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) FetchForever(random());
            const bool killed = KillAfter(child, std::chrono::microseconds(random() % 30000));
            m_kills += killed;
            // What the next start finds, after its recovery.
            const std::string before = PairFilm();
            RemoveStaleScratchFolders(m_start.string() + "/");
            const std::string film = PairFilm();
            ASSERT_FALSE(film.empty()) << "temp.film and temp.jpg are no pair of one film after kill " << m_kills;
            ++m_outcomes[before.empty() ? "fetch: mid-commit, put back at start-up" : "fetch: a whole pair"];
            ExpectNoScratchAfterStartUp(m_start);
            // Only a folder killed before its plug-in wrote anything may stay
            // (for a minute: it could be a live call's that is not locked yet).
            for (const fs::directory_entry& entry : fs::directory_iterator(m_start)) {
                if (entry.path().filename().string().rfind(".talvore-call-", 0) != 0) continue;
                ASSERT_TRUE(fs::is_empty(entry.path())) << "a dead call's folder outlives the next start";
                ++m_outcomes["fetch: of those, killed before its plug-in wrote"];
                fs::remove(entry.path());
            }
        } else if (kind == 1) {
            // Saving the pair under four names in turn.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) SaveForever(random());
            m_kills += KillAfter(child, std::chrono::microseconds(random() % 20000));
            for (int n = 0; n < 4; ++n) {
                const fs::path base = m_dir.path() / "saved" / ("film" + std::to_string(n));
                const auto sheet = ReadIfThere(base.string() + ".film");
                const auto picture = ReadIfThere(base.string() + ".jpg");
                bool sheetWhole = !sheet, pictureWhole = !picture;
                for (const auto& [id, film] : m_films) {
                    sheetWhole = sheetWhole || *sheet == SavedSheet(film.sheet);
                    pictureWhole = pictureWhole || *picture == film.picture;
                }
                ASSERT_TRUE(sheetWhole) << base << ".film is no film's whole sheet after kill " << m_kills;
                ASSERT_TRUE(pictureWhole) << base << ".jpg is no film's whole picture after kill " << m_kills;
                ASSERT_TRUE(picture || !sheet) << base << ".film saved without its picture";
            }
            ++m_outcomes["save: every saved file whole"];
            // Saves of another film start from a new pair.
            if ((round / 5) % 3 == 0) FetchOnce(m_ids[random() % m_ids.size()]);
        } else if (kind == 4) {
            // Saving beside the film file for the library.
            const std::string id = PairFilm();
            ASSERT_FALSE(id.empty());
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) SaveToLibraryForever(id);
            // Three files forced to the disk each time: a save takes longer than the pair's.
            m_kills += KillAfter(child, std::chrono::microseconds(random() % 150000));
            const auto nfo = ReadIfThere(Beside(".nfo"));
            const auto poster = ReadIfThere(Beside("-poster.jpg"));
            if (nfo) {
                const std::vector<CNfoId> ids = NfoIds(*nfo);
                ASSERT_FALSE(ids.empty()) << "the .nfo is no whole movie sheet after kill " << m_kills << ":\n" << *nfo;
                ASSERT_TRUE(m_films.count(ids.front().strId)) << "the .nfo names no film after kill " << m_kills;
            }
            if (poster) {
                bool whole = false;
                for (const auto& [filmId, film] : m_films) whole = whole || *poster == film.picture;
                ASSERT_TRUE(whole) << "the poster is no film's whole picture after kill " << m_kills;
            }
            ASSERT_TRUE(poster || !nfo) << "an .nfo saved before its poster";
            ASSERT_EQ(ReadText(LibraryFilm()), m_filmBytes) << "the film file was touched";
            std::size_t files = 0;
            for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path() / "library"))
                files += entry.path().filename().string().rfind(".talvore-", 0) != 0;
            ASSERT_LE(files, 3u) << "the library folder holds only the film, its .nfo and its poster";
            ++m_outcomes[nfo ? "library: the .nfo and the poster whole" : "library: killed before the first save"];
            for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path() / "library"))
                if (entry.path().filename().string().rfind(".talvore-", 0) == 0) fs::remove(entry.path());
            if ((round / 5) % 3 == 1) FetchOnce(m_ids[random() % m_ids.size()]);
        } else if (kind == 5) {
            // A folder's sure films saved without the user.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) SaveFolderOnce();
            m_kills += KillAfter(child, std::chrono::microseconds(random() % 40000));
            int saved = 0;
            for (std::size_t i = 0; i < kFolderFilms; ++i) {
                const auto nfo = ReadIfThere(FolderBeside(i, ".nfo"));
                const auto poster = ReadIfThere(FolderBeside(i, "-poster.jpg"));
                if (nfo) {
                    const std::vector<CNfoId> ids = NfoIds(*nfo);
                    ASSERT_FALSE(ids.empty()) << "a folder's .nfo is no whole sheet after kill " << m_kills;
                    ASSERT_EQ(ids.front().strId, FolderFilmId(i)) << "an .nfo names another film";
                }
                if (poster) {
                    ASSERT_EQ(*poster, m_films.at(FolderFilmId(i)).picture)
                        << "a folder's poster is not its film's whole picture after kill " << m_kills;
                }
                ASSERT_TRUE(poster || !nfo) << "an .nfo saved before its poster";
                ASSERT_EQ(ReadText(FolderFilm(i)), m_filmBytes) << "a film file was touched";
                saved += nfo.has_value();
            }
            // What the next start finds: no call's folder, no writer's scratch.
            RemoveStaleScratchFolders(m_start.string() + "/");
            for (const fs::directory_entry& entry : fs::directory_iterator(m_start)) {
                if (entry.path().filename().string().rfind(".talvore-call-", 0) != 0) continue;
                ASSERT_TRUE(fs::is_empty(entry.path())) << "a dead folder save's call folder outlives the next start";
                fs::remove(entry.path());
            }
            std::size_t files = 0;
            for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.path() / "folder")) {
                if (entry.path().filename().string().rfind(".talvore-", 0) == 0)
                    fs::remove(entry.path());
                else
                    ++files;
            }
            ASSERT_LE(files, 3 * kFolderFilms) << "the folder holds only the films, their .nfo and their posters";
            ++m_outcomes[saved == 0 ? "folder: killed before the first film saved"
                         : saved == int(kFolderFilms) ? "folder: every film saved, whole"
                                                      : "folder: some films saved, each whole"];
            // Every other time, the next folder save starts again from films
            // without sheets; otherwise it goes on where this one stopped.
            if ((round / 6) % 2 == 0)
                for (std::size_t i = 0; i < kFolderFilms; ++i) {
                    fs::remove(FolderBeside(i, ".nfo"));
                    fs::remove(FolderBeside(i, "-poster.jpg"));
                }
        } else if (kind == 2) {
            // talvore-index -o, between its two lists.
            const fs::path& list = (round / 5) % 2 ? listA : listB;
            const pid_t child = StartIndexTool(list, index);
            const bool killed = KillAfter(
                child, std::chrono::microseconds(random() % std::max<long>(1, long(fullRun.count() * 6 / 5))));
            m_kills += killed;
            const auto found = indexes.find(ReadText(index));
            ASSERT_NE(found, indexes.end()) << "Film.id2 is neither index, whole, after kill " << m_kills;
            ++m_outcomes[!killed ? "index: run ended before the kill"
                         : found->second == list.filename().string() ? "index: killed, the new index whole"
                                                                      : "index: killed, the old index whole"];
            ExpectNoScratchAfterStartUp(m_dir.path());
        } else if (kind == 3) {
            // set_key, between two keys.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) SetKeysForever(setKey, random());
            m_kills += KillAfter(child, std::chrono::microseconds(random() % 20000));
            const std::string conf = ReadText(m_dir.path() / "keys" / "tmdb.conf");
            ASSERT_TRUE(conf == keyConf(0) || conf == keyConf(1)) << "tmdb.conf is neither key's file after kill "
                                                                   << m_kills << ":\n" << conf;
            struct stat info {};
            ASSERT_EQ(::stat((m_dir.path() / "keys" / "tmdb.conf").c_str(), &info), 0);
            ASSERT_EQ(info.st_mode & 07777, 0600u) << "after kill " << m_kills;
            ++m_outcomes["set_key: tmdb.conf one key's, whole, 0600"];
            ExpectNoScratchAfterStartUp(m_dir.path() / "keys");
        }
    }

    std::printf("kill test: %d kills (SIGKILL landed while the child ran)\n", m_kills);
    for (const auto& [outcome, count] : m_outcomes) std::printf("  %-55s %d\n", outcome.c_str(), count);
    EXPECT_GE(m_kills, leastKills);
}

}  // namespace
