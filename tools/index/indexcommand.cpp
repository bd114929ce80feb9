#include "tools/index/indexcommand.h"

#include "platform/atomicfile.h"
#include "tools/index/filmlist.h"
#include "tools/index/gzlinereader.h"
#include "tools/index/imdblists.h"
#include "tools/index/progressbar.h"
#include "tools/index/tmdbexport.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

volatile std::sig_atomic_t g_indexInterrupted = 0;

namespace {

const char kUsage[] =
    "usage: talvore-index tmdb EXPORT.json.gz [-o Film.id2] [--adult] [--min-popularity X]\n"
    "       talvore-index imdb title.basics.tsv.gz [--akas title.akas.tsv.gz [--region FR]]\n"
    "                          [--types movie,tvMovie] [--adult] [-o Film.id2]\n"
    "Builds a film index from TMDb's daily export or IMDb's title lists.\n"
    "Without -o the index goes to standard output.\n";

struct CCommand {
    std::string source;  // "tmdb" or "imdb"
    std::string input;
    std::string output;  // empty: standard output
    std::string akas;
    CTmdbOptions tmdb;
    CImdbOptions imdb;
};

// What a run did so far; ends every run as its one closing line.
struct CRunCount {
    std::uint64_t written = 0;
    std::uint64_t skipped = 0;
};

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

std::optional<double> ParseNumber(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Fills `command` from the words; an error text when they make no command.
std::string ParseCommand(const std::vector<std::string>& args, CCommand& command) {
    if (args.empty()) return "no list named";
    command.source = args[0];
    if (command.source != "tmdb" && command.source != "imdb") return "unknown list \"" + command.source + "\"";
    const bool imdb = command.source == "imdb";
    bool regionGiven = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        const auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string text;
        if (word == "-o") {
            if (!value(command.output) || command.output.empty()) return "-o needs a file name";
        } else if (word == "--adult") {
            command.tmdb.adult = command.imdb.adult = true;
        } else if (!imdb && word == "--min-popularity") {
            if (!value(text)) return "--min-popularity needs a number";
            command.tmdb.minPopularity = ParseNumber(text);
            if (!command.tmdb.minPopularity) return "--min-popularity needs a number, not \"" + text + "\"";
        } else if (imdb && word == "--akas") {
            if (!value(command.akas) || command.akas.empty()) return "--akas needs a file name";
        } else if (imdb && word == "--region") {
            if (!value(command.imdb.region) || command.imdb.region.empty()) return "--region needs a region code";
            // IMDb writes region codes in capitals (FR, DE, US).
            for (char& c : command.imdb.region)
                if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            regionGiven = true;
        } else if (imdb && word == "--types") {
            if (!value(text)) return "--types needs a list of title types";
            command.imdb.types = SplitList(text);
            if (command.imdb.types.empty()) return "--types needs a list of title types";
        } else if (word.size() > 1 && word[0] == '-') {
            return "unknown option " + word;
        } else if (command.input.empty()) {
            command.input = word;
        } else {
            return "one input list only (\"" + word + "\" is one too many)";
        }
    }
    if (command.input.empty()) return "no input file named";
    if (regionGiven && command.akas.empty()) return "--region needs --akas title.akas.tsv.gz";
    return "";
}

class CIndexRun {
public:
    CIndexRun(const CCommand& command, std::FILE* out, std::FILE* err)
        : m_command(command), m_out(out), m_err(err), m_progress(err, ::isatty(::fileno(err)) == 1) {}

    int Run() {
        // The output is checked before a long read, not after it.
        std::optional<CAtomicFile> file;
        if (!m_command.output.empty()) {
            errno = 0;
            file.emplace(m_command.output);
            if (!file->file()) return Fail(m_command.output, CannotWrite());
        }
        const bool read = m_command.source == "tmdb" ? ReadTmdb() : ReadImdb();
        if (!read) return kIndexFailed;
        m_count.skipped += m_films.DropDuplicateIds();
        if (m_films.entries().empty()) return Fail(m_command.input, "no film found in this list; any index already there is kept");
        m_films.SortForIndex();

        std::FILE* target = file ? file->file() : m_out;
        errno = 0;
        bool written = WriteFilmIndex(m_films, target);
        if (g_indexInterrupted && file) return Fail(m_command.output, "interrupted; any index already there is kept");
        written = file ? file->Commit() && written : std::fflush(target) == 0 && written;
        if (!written) {
            return Fail(m_command.output.empty() ? std::string("standard output") : m_command.output, CannotWrite());
        }
        m_count.written = m_films.entries().size();
        Summary();
        return kIndexWritten;
    }

private:
    static std::string CannotWrite() {
        std::string cause = "cannot write the index";
        if (errno != 0) cause += std::string(": ") + std::strerror(errno);
        return cause + " (any index already there is kept)";
    }

    int Fail(const std::string& file, const std::string& cause) {
        m_progress.Clear();
        std::fprintf(m_err, "talvore-index: %s: %s\n", file.c_str(), cause.c_str());
        Summary();
        return kIndexFailed;
    }

    bool StopReading(const std::string& file, const std::string& cause) {
        Fail(file, cause);
        return false;
    }

    void Summary() {
        std::fprintf(m_err, "%llu films written, %llu lines skipped\n", (unsigned long long)m_count.written,
                     (unsigned long long)m_count.skipped);
    }

    // Calls `onLine` for every line of `path` (after the header when one is
    // given, which must then be the first line). False when the file could
    // not be read to its end; the cause is reported.
    template <typename OnLine>
    bool ReadLines(const std::string& path, const char* header, OnLine onLine) {
        CGzipLineReader reader(path);
        if (!reader.Open()) return StopReading(path, reader.error());
        std::string_view line;
        if (header) {
            if (!reader.Next(line))
                return StopReading(path, reader.error().empty() ? "empty list: no header line" : reader.error());
            if (line != header)
                return StopReading(path, std::string("not the expected list: its first line should be the header \"") +
                                             header + "\"");
        }
        const std::string label = path.substr(path.find_last_of('/') + 1);
        std::uint64_t lines = 0;
        while (reader.Next(line)) {
            if (g_indexInterrupted) return StopReading(path, "interrupted; any index already there is kept");
            onLine(line);
            if ((++lines & 0xfff) == 0) m_progress.Show(label, reader.Progress());
        }
        m_count.skipped += reader.overlongLines();
        if (!reader.error().empty()) return StopReading(path, reader.error() + "; any index already there is kept");
        m_progress.Clear();
        return true;
    }

    bool ReadTmdb() {
        CTmdbLineParser parser;
        return ReadLines(m_command.input, nullptr, [this, &parser](std::string_view line) {
            if (line.empty()) return;
            const std::optional<CTmdbFilm> film = parser.Parse(line);
            if (!film) {
                ++m_count.skipped;
                return;
            }
            if (!KeepTmdbFilm(*film, m_command.tmdb)) return;
            CFilmEntry entry;
            entry.id = film->id;
            entry.rank = film->popularity;
            if (!m_films.Add(entry, film->title)) ++m_count.skipped;
        });
    }

    bool ReadImdb() {
        const auto count = [this](CRowResult result) {
            if (result == CRowResult::malformed) ++m_count.skipped;
        };
        if (!ReadLines(m_command.input, kImdbBasicsHeader, [&](std::string_view row) {
                if (!row.empty()) count(AddImdbBasicsRow(row, m_command.imdb, m_films));
            }))
            return false;
        if (m_command.akas.empty()) return true;
        // Duplicates go before the akas are counted, so each film has one entry to count on.
        m_count.skipped += m_films.DropDuplicateIds();
        return ReadLines(m_command.akas, kImdbAkasHeader, [&](std::string_view row) {
            if (!row.empty()) count(ApplyImdbAkasRow(row, m_command.imdb, m_films));
        });
    }

    const CCommand& m_command;
    std::FILE* m_out;
    std::FILE* m_err;
    CProgressBar m_progress;
    CFilmList m_films;
    CRunCount m_count;
};

}  // namespace

int RunIndexTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, out);
        return kIndexWritten;
    }
    CCommand command;
    const std::string problem = ParseCommand(args, command);
    if (!problem.empty()) {
        std::fprintf(err, "talvore-index: %s\n%s", problem.c_str(), kUsage);
        return kIndexUsage;
    }
    return CIndexRun(command, out, err).Run();
}
