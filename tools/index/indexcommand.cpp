/*
 * Runs the talvore-index command: the words become a CCommand, and a CIndexRun reads the lists it
 * names into one CFilmList, drops duplicates, sorts it and writes it to a file or to standard
 * output. Lists are opened from disk or by download, and both kinds go through the same line loop.
 * A failure is reported where it is found, as a message, a progress report and the closing count;
 * the callers above just pass on false or the exit status. An index already in place is touched
 * only after all the reading has succeeded.
 */
#include "tools/index/indexcommand.h"

#include "tools/index/download.h"
#include "tools/index/filmlist.h"
#include "tools/index/gzlinereader.h"
#include "tools/index/httpsource.h"
#include "tools/index/imdblists.h"
#include "tools/index/indexfile.h"
#include "tools/index/progressbar.h"
#include "tools/index/progressfd.h"
#include "tools/index/tmdbexport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

// A flag of the type a signal handler may write. It is polled by the download, by the line loop
// and by the writing of the index file, so each of them can end in its own orderly way.
volatile std::sig_atomic_t g_indexInterrupted = 0;

namespace {

const char kUsage[] =
    "usage: talvore-index tmdb (EXPORT.json.gz | --download [--date YYYY-MM-DD] [--from BASE] [--ca-file FILE])\n"
    "                          [--adult] [--min-popularity X] [-o Film.id2 [--replace]]\n"
    "       talvore-index imdb (title.basics.tsv.gz [--akas title.akas.tsv.gz]\n"
    "                          | --download [--akas] [--from BASE] [--ca-file FILE]) [--region FR]\n"
    "                          [--types movie,tvMovie] [--adult] [-o Film.id2 [--replace]]\n"
    "       common: [--progress-fd N]; \"-\" reads the list from standard input\n"
    "Builds a film index from TMDb's daily export or IMDb's title lists, read from a file\n"
    "or downloaded. Without -o the index goes to standard output. With -o, the lines of\n"
    "other sites in that index are kept unless --replace is given.\n"
    "Limits: at most 20 million films per list; an archive whose text unpacks to more than\n"
    "100 times its size or to more than 8 GiB is not read. Either ends the run with exit\n"
    "status 1, as running out of memory does, and any index already there is kept.\n";

struct CCommand {
    std::string source;  // "tmdb" or "imdb"
    std::string input;
    std::string output;  // empty: standard output
    std::string akas;
    bool download = false;
    bool downloadAkas = false;
    std::optional<CDate> date;
    std::string from;
    std::string caFile;  // the CA bundle to trust for downloads, instead of the system's
    bool replace = false;
    int progressFd = -1;
    CTmdbOptions tmdb;
    CImdbOptions imdb;
};

// What a run did so far; ends every run as its one closing line.
struct CRunCount {
    std::uint64_t written = 0;
    // Lines of other sites carried over from the index file in place; stays 0 when writing to
    // standard output.
    std::uint64_t kept = 0;
    // Malformed rows, duplicates and overlong lines. Films left out by the options are not counted
    // here.
    std::uint64_t skipped = 0;
};

// Empty items are dropped: "movie,,tvMovie," gives movie and tvMovie, and "," gives an empty list,
// which ParseCommand refuses.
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
    // The whole text must be a number: "3x" leaves an x and is refused. strtod also reads "inf"
    // and "nan", which isfinite turns away.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> ParseDescriptor(const std::string& text) {
    // Nine digits at the most always fit an int, so atoi cannot overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int fd = std::atoi(text.c_str());
    // F_GETFD changes nothing and fails on a descriptor that is not open, so a wrong number is
    // found before the run begins.
    if (::fcntl(fd, F_GETFD) < 0) return std::nullopt;
    return fd;
}

// Checks what the words set together, once all are read.
std::string CheckCommand(const CCommand& command, bool regionGiven) {
    if (command.download && !command.input.empty())
        return "--download fetches the list itself: no input file (\"" + command.input + "\")";
    if (!command.download && command.input.empty()) return "no input file named (or --download)";
    if (!command.download && (command.date || !command.from.empty() || !command.caFile.empty()))
        return "--date, --from and --ca-file go with --download";
    if (!command.from.empty() && !IsAcceptableDownloadBase(command.from))
        return "--from needs an https:// address (http:// only for this machine), not \"" + command.from + "\"";
    if (regionGiven && command.akas.empty() && !command.downloadAkas) return "--region needs --akas";
    if (command.replace && command.output.empty()) return "--replace goes with -o";
    // Progress lines would be mixed into the index itself.
    if (command.progressFd == STDOUT_FILENO && command.output.empty())
        return "--progress-fd 1 needs -o: the index would go to standard output too";
    return "";
}

// Fills `command` from the words; an error text when they make no command.
std::string ParseCommand(const std::vector<std::string>& args, CCommand& command) {
    if (args.empty()) return "no list named";
    command.source = args[0];
    if (command.source != "tmdb" && command.source != "imdb") return "unknown list \"" + command.source + "\"";
    const bool imdb = command.source == "imdb";
    // --akas names a file, or with --download asks for IMDb's.
    command.download = std::find(args.begin() + 1, args.end(), "--download") != args.end();
    bool regionGiven = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Takes the next word as the value and moves the loop past it. The word is taken as it
        // stands, even when it begins with a dash; false when no word is left.
        const auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string text;
        if (word == "-o") {
            if (!value(command.output) || command.output.empty()) return "-o needs a file name";
        } else if (word == "--download") {
        } else if (word == "--replace") {
            command.replace = true;
        } else if (word == "--adult") {
            command.tmdb.adult = command.imdb.adult = true;
        } else if (word == "--from") {
            if (!value(command.from) || command.from.empty()) return "--from needs an address";
        } else if (word == "--ca-file") {
            if (!value(command.caFile) || command.caFile.empty()) return "--ca-file needs a file name";
        } else if (word == "--progress-fd") {
            // A missing value and a bad one both become nullopt and share one message.
            const std::optional<int> fd = value(text) ? ParseDescriptor(text) : std::nullopt;
            if (!fd) return "--progress-fd needs an open file descriptor";
            command.progressFd = *fd;
        } else if (!imdb && word == "--date") {
            CDate date;
            if (!value(text) || !ParseDate(text, date)) return "--date needs a day as YYYY-MM-DD";
            command.date = date;
        } else if (!imdb && word == "--min-popularity") {
            if (!value(text)) return "--min-popularity needs a number";
            command.tmdb.minPopularity = ParseNumber(text);
            if (!command.tmdb.minPopularity) return "--min-popularity needs a number, not \"" + text + "\"";
        } else if (imdb && word == "--akas" && command.download) {
            command.downloadAkas = true;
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
            // A lone "-" is a single character, so it does not come here: it becomes the input and
            // means standard input.
            return "unknown option " + word;
        } else if (command.input.empty()) {
            command.input = word;
        } else {
            return "one input list only (\"" + word + "\" is one too many)";
        }
    }
    return CheckCommand(command, regionGiven);
}

// One list to read: where it comes from (a path or an address, the name
// messages give) and its reader once open.
struct COpenList {
    std::string named;
    std::string label;  // its file name
    std::unique_ptr<CGzipLineReader> reader;
    // Not owned. It is valid as long as `reader`, which holds the source, and null for a local
    // file.
    const CHttpByteSource* download = nullptr;  // the reader's source when downloaded
};

// Why a download could not start.
CIndexFailure SourceFailure(const CHttpByteSource& source) {
    // First, because a download stopped by a signal also carries an error and would pass for a
    // network failure.
    if (g_indexInterrupted) return CIndexFailure::cancelled;
    if (source.error() == "out of memory") return CIndexFailure::memory;
    // A status of 0, when no answer came, or one below 400 counts as a network failure.
    return source.status() >= 400 ? CIndexFailure::http : CIndexFailure::network;
}

// Why reading `list` failed, its reader having said so.
CIndexFailure ReadFailure(const COpenList& list) {
    if (g_indexInterrupted) return CIndexFailure::cancelled;
    const CGzipLineReader& reader = *list.reader;
    if (reader.error() == "out of memory") return CIndexFailure::memory;
    // The limits are tested before the source and the data: the archive may be sound and its
    // source in order, and the reading still stopped on purpose.
    if (reader.limitReached()) return reader.memoryRanOut() ? CIndexFailure::memory : CIndexFailure::tooLarge;
    // The source delivered what it had, so the gzip data itself is at fault.
    if (!reader.SourceFailed()) return CIndexFailure::badData;
    return list.download ? SourceFailure(*list.download) : CIndexFailure::disk;
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0: the whole path is the name.
std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// One run of the command, for a single call of Run. The reading methods fill m_films and m_count,
// and Build then writes from them. Methods that return bool have already reported the cause when
// they return false, so nothing above them may report it again, or the closing line would appear
// twice.
class CIndexRun {
public:
    CIndexRun(const CCommand& command, std::FILE* out, std::FILE* err)
        : m_command(command),
          m_out(out),
          m_err(err),
          m_progress(err, ::isatty(::fileno(err)) == 1),
          m_report(command.progressFd),
          m_limits(ReadLimitsFromEnvironment()) {}

    int Run() {
        try {
            return Build();
        } catch (const std::bad_alloc&) {
            // The lists are dropped by now; the scratch file went with them.
            return Fail(m_lastList.empty() ? m_command.source : m_lastList,
                        "mémoire épuisée : lecture arrêtée, l'index en place est gardé", CIndexFailure::memory);
        }
    }

private:
    int Build() {
        // Lives in Build, so it is destroyed on every way out, an exception included.
        std::optional<CIndexFile> file;
        if (!m_command.output.empty()) {
            file.emplace(m_command.output, !m_command.replace);
            // Opened before any list is read: an output that cannot be used shows at once, not
            // after a long download.
            if (!file->Open()) return Fail(m_command.output, file->cause(), CIndexFailure::disk);
        }
        if (m_command.download && m_command.source == "imdb") std::fputs(kImdbTerms, m_err);
        const bool read = m_command.source == "tmdb" ? ReadTmdb() : ReadImdb();
        if (!read) return kIndexFailed;
        // Finds nothing new after an akas list, whose rows add no films; it is needed for the
        // other runs.
        m_count.skipped += m_films.DropDuplicateIds();
        // An empty result is an error, so that a wrong or fully filtered list does not replace a
        // good index.
        if (m_films.entries().empty())
            return Fail(m_lastList, "no film found in this list; any index already there is kept", CIndexFailure::badData);
        // Leaves the id order that Find relies on, so it has to stay behind the reading of the
        // akas.
        m_films.SortForIndex();

        m_report.Writing();
        if (file) {
            if (!file->Write(m_films, &g_indexInterrupted))
                return Fail(m_command.output, file->cause(),
                            g_indexInterrupted ? CIndexFailure::cancelled : CIndexFailure::disk);
            m_count.kept = file->kept();
        } else {
            // Cleared so that the message below cannot quote an error left by an earlier call.
            errno = 0;
            // The flush belongs to the test: a full disk or a closed pipe may show only when the
            // buffered text goes out.
            if (!WriteFilmIndex(m_films, m_out) || std::fflush(m_out) != 0) {
                std::string cause = "cannot write the index";
                if (errno != 0) cause += std::string(": ") + std::strerror(errno);
                return Fail("standard output", cause, CIndexFailure::disk);
            }
        }
        // Set after the writing has succeeded, so the closing line of a failed run says 0 films
        // written.
        m_count.written = m_films.entries().size();
        m_report.Done(m_count.written, m_count.kept, m_count.skipped);
        Summary();
        return kIndexWritten;
    }

    // Clears the progress bar first, so that the message starts on a clean line. The closing count
    // comes last, after the report to the descriptor, and the result is the exit status for Build
    // and Run to return.
    int Fail(const std::string& file, const std::string& cause, CIndexFailure failure) {
        m_progress.Clear();
        std::fprintf(m_err, "talvore-index: %s: %s\n", file.c_str(), cause.c_str());
        m_report.Error(failure, file + ": " + cause);
        Summary();
        return kIndexFailed;
    }

    // Lets a reading method report and leave in one statement.
    bool StopReading(const std::string& file, const std::string& cause, CIndexFailure failure) {
        Fail(file, cause, failure);
        return false;
    }
    // The same for a list whose reader failed.
    bool StopReading(const COpenList& list, const std::string& cause) {
        // ReadFailure looks into list.reader, so this form may be used only once the reader
        // exists. OpenDownload takes the other one while it has just a source.
        return StopReading(list.named, cause, ReadFailure(list));
    }

    void Summary() {
        // The casts match %llu, as std::uint64_t is plain unsigned long on some platforms.
        std::fprintf(m_err, "%llu films written, %llu lines kept, %llu lines skipped\n",
                     (unsigned long long)m_count.written, (unsigned long long)m_count.kept,
                     (unsigned long long)m_count.skipped);
        std::fflush(m_err);
    }

    std::string From(const char* fallback) const { return m_command.from.empty() ? fallback : m_command.from; }

    // A local file (or "-"), open and checked to be gzip.
    bool OpenFile(const std::string& path, COpenList& list) {
        list.named = path == "-" ? "standard input" : path;
        list.label = path == "-" ? "stdin" : FileNameOf(path);
        list.reader = std::make_unique<CGzipLineReader>(path, m_limits);
        if (!list.reader->Open()) return StopReading(list, list.reader->error());
        return true;
    }

    // A download, answered and checked to be gzip. `notFound` (may be null)
    // is told of a 404 instead of it being an error.
    bool OpenDownload(const std::string& url, COpenList& list, bool* notFound = nullptr) {
        list.named = url;
        list.label = FileNameOf(url);
        auto source = std::make_unique<CHttpByteSource>(url, DownloadLimitsFromEnvironment(), &g_indexInterrupted,
                                                        m_command.caFile);
        // The request is made before a reader exists, so a refusal can be told by its HTTP status
        // rather than as bad gzip data.
        const CHttpByteSource::Answer answer = source->Start();
        if (answer == CHttpByteSource::Answer::kNotFound && notFound) {
            *notFound = true;
            return false;
        }
        if (answer == CHttpByteSource::Answer::kNotFound)
            return StopReading(url, "not found on the server (HTTP 404)", CIndexFailure::http);
        if (answer != CHttpByteSource::Answer::kOk)
            return StopReading(url, source->error() + "; any index already there is kept", SourceFailure(*source));
        // Taken before the move empties `source`. The object itself does not move, so the pointer
        // stays good.
        list.download = source.get();
        list.reader = std::make_unique<CGzipLineReader>(url, std::move(source), m_limits);
        if (!list.reader->Open()) return StopReading(list, list.reader->error());
        return true;
    }

    // Today's export, or the latest of the days before it that is published.
    bool OpenTmdbDownload(COpenList& list) {
        const std::string base = From(kTmdbExportBase);
        // A day that was asked for is not replaced by another: its 404 is an error.
        if (m_command.date) return OpenDownload(JoinUrl(base, TmdbExportName(*m_command.date)), list);
        // Read once, so that a run passing midnight UTC still steps back from the same day.
        const CDate today = UtcToday();
        // Back 0 is today, so kTmdbDaysBack + 1 addresses are tried at the most.
        for (int back = 0; back <= kTmdbDaysBack; ++back) {
            const std::string url = JoinUrl(base, TmdbExportName(DaysBefore(today, back)));
            bool notFound = false;
            if (OpenDownload(url, list, &notFound)) return true;
            // Anything but a 404 was reported inside OpenDownload and ends the search; an older
            // export would not cure it.
            if (!notFound) return false;
            std::fprintf(m_err, "talvore-index: %s: not published (HTTP 404)%s\n", url.c_str(),
                         back < kTmdbDaysBack ? "; trying the day before" : "");
        }
        return StopReading(base,
                           "no export of the last " + std::to_string(kTmdbDaysBack + 1) +
                               " days found there; any index already there is kept",
                           CIndexFailure::noExport);
    }

    // Calls `onLine` for every line of `list` (after the header when one is
    // given, which must then be the first line). False when the list could
    // not be read to its end; the cause is reported.
    template <typename OnLine>
    bool ReadLines(COpenList& list, int index, int count, const char* header, OnLine onLine) {
        // Set before the first line, so that Run can name this list if memory runs out while it is
        // read.
        m_lastList = list.named;
        CGzipLineReader& reader = *list.reader;
        m_report.List(index, count, list.label);
        std::string_view line;
        if (header) {
            // No line and no error means that the archive holds no text at all.
            if (!reader.Next(line))
                return StopReading(list, reader.error().empty() ? "empty list: no header line" : reader.error());
            if (line != header)
                return StopReading(list.named,
                                   std::string("not the expected list: its first line should be the header \"") + header +
                                       "\"",
                                   CIndexFailure::badData);
        }
        std::uint64_t lines = 0;
        // `line` points into the reader's buffer and is good until the next call, so onLine must
        // not keep the view.
        while (reader.Next(line)) {
            if (g_indexInterrupted)
                return StopReading(list.named, "interrupted; any index already there is kept", CIndexFailure::cancelled);
            onLine(line);
            // Tested after the line was added: with a limit of 20,000,000, that many films pass
            // and the next one stops the reading. The akas rows add none and cannot reach it.
            if (m_films.entries().size() > m_limits.films)
                return StopReading(list.named,
                                   "plus de " + std::to_string(m_limits.films) +
                                       " films dans cette liste : lecture arrêtée, l'index en place est gardé",
                                   CIndexFailure::tooLarge);
            // True every 4096 lines, when the low twelve bits are zero, so that progress costs
            // next to nothing per line.
            if ((++lines & 0xfff) == 0) {
                const double share = reader.Progress();
                // A negative share means that the size is unknown: no bar is drawn, but the report
                // still goes out.
                if (share >= 0) m_progress.Show(list.label, share);
                m_report.Read(index, count, share);
            }
        }
        m_count.skipped += reader.overlongLines();
        // Asked again after the loop, because a stopped download makes Next return false without
        // another turn. Coming before the error test, it gives the same message either way.
        if (g_indexInterrupted)
            return StopReading(list.named, "interrupted; any index already there is kept", CIndexFailure::cancelled);
        // Next returns false both at the end and on a failure; only an empty error means that the
        // list was read whole.
        if (!reader.error().empty())
            return StopReading(list, reader.limitReached() ? reader.error() : reader.error() + "; any index already there is kept");
        // The last report inside the loop came at a multiple of 4096 lines, so the end is told
        // here.
        m_report.Read(index, count, 1.0);
        m_progress.Clear();
        return true;
    }

    bool ReadTmdb() {
        COpenList list;
        if (!(m_command.download ? OpenTmdbDownload(list) : OpenFile(m_command.input, list))) return false;
        // An export packs a film line into some 12 bytes: room for all its
        // films at once spares copying a growing array of a million entries.
        constexpr std::uint64_t kPackedBytesPerFilm = 10;
        constexpr std::uint64_t kMostReserved = std::uint64_t(1) << 22;
        // A 12,000,000-byte export reserves 1,200,000 entries. The cap of 4,194,304 keeps a huge
        // announced size from claiming memory up front, and an unknown size, given as 0, reserves
        // nothing.
        m_films.Reserve(std::size_t(std::min(list.reader->PackedSize() / kPackedBytesPerFilm, kMostReserved)));
        CTmdbLineParser parser;
        // No header is passed, as each line of the export is a film. The parser is captured by
        // reference and serves all the lines.
        return ReadLines(list, 1, 1, nullptr, [this, &parser](std::string_view line) {
            if (line.empty()) return;
            const std::optional<CTmdbFilm> film = parser.Parse(line);
            // A line that cannot be parsed counts as skipped, while a film the options turn away
            // leaves no trace in the counts.
            if (!film) {
                ++m_count.skipped;
                return;
            }
            if (!KeepTmdbFilm(*film, m_command.tmdb)) return;
            CFilmEntry entry;
            entry.id = film->id;
            // Here the rank is the popularity the export gives; for IMDb it grows by one with each
            // akas row.
            entry.rank = film->popularity;
            if (!m_films.Add(entry, film->title)) ++m_count.skipped;
        });
    }

    // `path` is used for a local file and `name` for a download, whose input is empty.
    bool OpenImdb(const std::string& path, const char* name, COpenList& list) {
        if (!m_command.download) return OpenFile(path, list);
        return OpenDownload(JoinUrl(From(kImdbDatasetsBase), name), list);
    }

    bool ReadImdb() {
        // Films left out on purpose are not skipped lines, so only malformed rows are counted.
        const auto count = [this](CRowResult result) {
            if (result == CRowResult::malformed) ++m_count.skipped;
        };
        const bool akas = !m_command.akas.empty() || m_command.downloadAkas;
        const int lists = akas ? 2 : 1;
        {
            // The inner block closes the first list before the second is opened, so its reader,
            // buffers and connection are not held through the akas.
            COpenList basics;
            if (!OpenImdb(m_command.input, "title.basics.tsv.gz", basics)) return false;
            if (!ReadLines(basics, 1, lists, kImdbBasicsHeader, [&](std::string_view row) {
                    if (!row.empty()) count(AddImdbBasicsRow(row, m_command.imdb, m_films));
                }))
                return false;
        }
        if (!akas) return true;
        // Duplicates go before the akas are counted, so each film has one entry to count on.
        m_count.skipped += m_films.DropDuplicateIds();
        COpenList akasList;
        if (!OpenImdb(m_command.akas, "title.akas.tsv.gz", akasList)) return false;
        return ReadLines(akasList, 2, lists, kImdbAkasHeader, [&](std::string_view row) {
            if (!row.empty()) count(ApplyImdbAkasRow(row, m_command.imdb, m_films));
        });
    }

    // A reference, so the command must outlive the run; RunIndexTool keeps both in the same scope.
    const CCommand& m_command;
    std::FILE* m_out;
    std::FILE* m_err;
    CProgressBar m_progress;
    CProgressFd m_report;
    CFilmList m_films;
    CRunCount m_count;
    // Read from the environment once and used both for the readers and for the count of films.
    const CReadLimits m_limits;
    std::string m_lastList;  // the list read last, named in "no film found"
};

}  // namespace

// `args` begins with the list's name, not the program's. The result is the exit status:
// kIndexWritten also for the help text, kIndexUsage when the words make no command, and
// kIndexFailed when a run failed.
int RunIndexTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    // --help wins wherever it stands, as users type it after a list's name.
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; })) {
        std::fputs(kUsage, out);
        return kIndexWritten;
    }
    CCommand command;
    const std::string problem = ParseCommand(args, command);
    if (!problem.empty()) {
        std::fprintf(err, "talvore-index: %s\n%s", problem.c_str(), kUsage);
        return kIndexUsage;
    }
    // Catches what Run's own handler cannot: memory running out in the constructor, or while that
    // handler builds its message.
    try {
        return CIndexRun(command, out, err).Run();
    } catch (const std::bad_alloc&) {
        // The run's scratch file went with the run; what it was given is
        // freed, so these few bytes can be written.
        std::fputs("talvore-index: mémoire épuisée : lecture arrêtée, l'index en place est gardé\n"
                   "0 films written, 0 lines kept, 0 lines skipped\n",
                   err);
        std::fflush(err);
        return kIndexFailed;
    }
}
