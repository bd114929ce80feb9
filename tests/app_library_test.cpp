// Films on the disk and what is saved beside them: which paths are films,
// the names media centres read, the .nfo written, read and merged into, and
// the library save with its questions, on real files.
#include "app/library/librarysave.h"
#include "app/library/openfilm.h"
#include "platform/message.h"
#include "tests/support/testsupport.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;
using testsupport::WriteText;

// The elements of <movie> as an XML parser reads them: name -> texts, in
// order; an actor reads as "name/order", a uniqueid as "type/default/id".
std::multimap<std::string, std::string> Fields(const std::string& xml) {
    // Shared by the .nfo checks to compare parsed values instead of raw text, so escaping and
    // layout can change without breaking them. Children of <movie> are the keys; deeper levels are
    // flattened into the value.
    std::multimap<std::string, std::string> fields;
    // The reader gets bytes, not a decoded string, so the encoding named in the XML declaration is
    // the one it applies.
    QXmlStreamReader reader(QByteArray(xml.data(), qsizetype(xml.size())));
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a function returning a
    // map can't do.
    EXPECT_TRUE(reader.readNextStartElement());
    EXPECT_EQ(reader.name(), u"movie");
    // The loop ends at </movie> or at an error. Each branch must read its element up to the end
    // tag; if one didn't, the next call would step into that element's children and take them for
    // fields of <movie>.
    while (reader.readNextStartElement()) {
        const std::string name = reader.name().toString().toStdString();
        if (name == "actor") {
            std::string actor;
            // Joins the texts of the actor's children with slashes: a <name> of Al Pacino followed
            // by an <order> of 1 gives "Al Pacino/1". A <role> would add one more part.
            while (reader.readNextStartElement())
                actor += (actor.empty() ? "" : "/") + reader.readElementText().toStdString();
            fields.emplace(name, actor);
        } else if (name == "uniqueid") {
            // Attributes belong to the start tag, so they are taken before readElementText moves
            // the reader past it. A missing one leaves its part empty: an imdb id without default
            // reads "imdb//tt0068646".
            const std::string type = reader.attributes().value("type").toString().toStdString();
            const std::string isDefault = reader.attributes().value("default").toString().toStdString();
            fields.emplace(name, type + "/" + isDefault + "/" + reader.readElementText().toStdString());
        } else {
            // Without IncludeChildElements, an element with children, such as <set><name>, would
            // raise a parse error instead of giving its inner text.
            fields.emplace(name, reader.readElementText(QXmlStreamReader::IncludeChildElements).toStdString());
        }
    }
    // A broken document ends the loop just as a complete one does, so the error state has to be
    // checked afterwards.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return fields;
}

// Equal keys in a multimap keep their insertion order, so the values come out in document order. A
// name that is absent gives an empty vector, which tests use to check that no element was written.
std::vector<std::string> All(const std::multimap<std::string, std::string>& fields, const std::string& name) {
    std::vector<std::string> values;
    for (auto [at, end] = fields.equal_range(name); at != end; ++at) values.push_back(at->second);
    return values;
}

// The top-level element names of <movie>, in order.
std::vector<std::string> Order(const std::string& xml) {
    // Unlike a multimap, which sorts by name, this keeps the sequence across different names; the
    // merge test needs it to see where elements were put.
    std::vector<std::string> names;
    QXmlStreamReader reader(QByteArray(xml.data(), qsizetype(xml.size())));
    reader.readNextStartElement();
    while (reader.readNextStartElement()) {
        names.push_back(reader.name().toString().toStdString());
        // Skips the whole subtree, so a nested <name> or <codec> is not listed as a child of
        // <movie>.
        reader.skipCurrentElement();
    }
    return names;
}

// A sheet chosen to be awkward: markup characters in the title, 8-bit accents in the directors'
// line next to UTF-8 in the plot, and control bytes 01 and 1F, which XML 1.0 forbids, beside 7F,
// which it allows. Indices matter to the tests: 1 is the original title, 5 the genres, 7 the plot.
SheetLines Sheet() {
    return {"LE PARRAIN & FILS <II>", "The Godfather", "1972", "Francis Ford Coppola, Fred \xC9l\xE9phant",
            "Marlon Brando, Al Pacino, James Caan", "Crime, Drame", "175 min",
            "Un parrain \xE2\x80\x94 l'\xC3\xA9t\xC3\xA9 \x01\x1F \"1945\" \x7F fin."};
}

TEST(FilmFiles, WhichPathsAreFilmsAndTheNamesBesideThem) {
    testsupport::TempDir dir;
    // Expected paths are compared as text below, so the root is resolved first; a symbolic link in
    // the temporary directory's own path could otherwise give two spellings of one file.
    const fs::path root = fs::canonical(dir.path());
    WriteText(root / "Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv", "x");
    WriteText(root / "Heat.1995.M2TS", "x");
    WriteText(root / "notes.txt", "x");
    WriteText(root / "mkv", "x");
    fs::create_directories(root / "Heat (1995)" / "VIDEO_TS");
    WriteText(root / "Heat (1995)" / "VIDEO_TS" / "VTS_01_1.IFO", "x");
    fs::create_directories(root / "Alien" / "BDMV" / "STREAM");
    WriteText(root / "Alien" / "BDMV" / "STREAM" / "00000.m2ts", "x");
    // A directory with a film's extension, to show that the name alone doesn't make a film.
    fs::create_directories(root / "folder.mkv");
    // The link is named after itself, not after its target: its .nfo is expected at link.nfo, not
    // at Heat.1995.nfo.
    fs::create_symlink(root / "Heat.1995.M2TS", root / "link.avi");

    struct Case {
        fs::path path;
        bool film;
        bool disc;
        // Paths expected beside the film. An empty poster means that neither the poster nor the
        // fanart is checked for that case.
        std::string nfo, poster, fanart;
    };
    const std::string parrain = (root / "Le.Parrain.1972.1080p.BluRay.x264-GRP").string();
    const std::string heat = (root / "Heat (1995)").string();
    const std::string alien = (root / "Alien").string();
    // Whatever part of a disc is given, the names lead back to the folder that holds VIDEO_TS or
    // BDMV: Alien/BDMV/STREAM/00000.m2ts gives Alien/movie.nfo, three levels up. The root is
    // refused although it contains films, since it is neither a video file nor a disc.
    const Case cases[] = {
        {root / "Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv", true, false, parrain + ".nfo",
         parrain + "-poster.jpg", parrain + "-fanart.jpg"},
        {root / "Heat.1995.M2TS", true, false, (root / "Heat.1995.nfo").string(),
         (root / "Heat.1995-poster.jpg").string(), (root / "Heat.1995-fanart.jpg").string()},
        {root / "Heat (1995)", true, true, heat + "/movie.nfo", heat + "/poster.jpg", heat + "/fanart.jpg"},
        {root / "Heat (1995)" / "", true, true, heat + "/movie.nfo", heat + "/poster.jpg", heat + "/fanart.jpg"},
        {root / "Heat (1995)" / "VIDEO_TS", true, true, heat + "/movie.nfo", heat + "/poster.jpg",
         heat + "/fanart.jpg"},
        {root / "Heat (1995)" / "VIDEO_TS" / "VTS_01_1.IFO", true, true, heat + "/movie.nfo", heat + "/poster.jpg",
         heat + "/fanart.jpg"},
        {root / "Alien" / "BDMV" / "STREAM" / "00000.m2ts", true, true, alien + "/movie.nfo",
         alien + "/poster.jpg", alien + "/fanart.jpg"},
        {root / "link.avi", true, false, (root / "link.nfo").string(), "", ""},
        {root / "notes.txt", false, false, "", "", ""},
        {root / "mkv", false, false, "", "", ""},
        {root / "folder.mkv", false, false, "", "", ""},
        {root / "missing.mkv", false, false, "", "", ""},
        {root, false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::optional<CFilmFile> film = FindFilm(c.path.string());
        ASSERT_EQ(film.has_value(), c.film);
        if (!film) continue;
        EXPECT_EQ(film->bDisc, c.disc);
        // A disc shows its folder's name even when opened from within, so Heat
        // (1995)/VIDEO_TS/VTS_01_1.IFO displays "Heat (1995)"; a plain file keeps its full name
        // with the extension.
        EXPECT_EQ(film->DisplayName(), c.disc ? fs::path(film->strFolder).filename().string()
                                              : c.path.filename().string());
        EXPECT_EQ(film->NfoPath(), c.nfo);
        if (!c.poster.empty()) {
            EXPECT_EQ(film->PosterPath(), c.poster);
            EXPECT_EQ(film->FanartPath(), c.fanart);
        }
    }
    // These names exist nowhere on the disk: the check goes by the extension alone, in upper,
    // lower or mixed case.
    for (const char* name : {"a.mkv", "A.MKV", "b.Mp4", "c.m4v", "d.avi", "e.mov", "f.wmv", "g.mpg", "h.mpeg", "i.ts",
                             "j.m2ts", "k.mts", "l.VOB", "m.iso", "n.divx", "o.ogm", "p.webm", "q.flv", "r.3gp"})
        EXPECT_TRUE(IsVideoFileName(name)) << name;
    // The last extension decides, so a partial download "a.mkv.part" is refused; "mkv" and ".mkv"
    // have nothing before an extension to name a film.
    for (const char* name : {"a.nfo", "a.jpg", "mkv", ".mkv", "a.mkv.part", "a.srt"})
        EXPECT_FALSE(IsVideoFileName(name)) << name;
    // Both cases are listed because a file pattern may be matched case-sensitively, which would
    // hide HEAT.MKV.
    EXPECT_NE(VideoFileFilter().find("*.mkv *.MKV"), CString::npos);
}

TEST(Nfo, ReadBackFieldByField) {
    SheetLines lines = Sheet();
    lines[1] = "Le Parrain \xE9t\xE9";  // an old 8-bit line beside UTF-8 ones
    lines[5] = "";                         // an empty line writes no element
    const std::string xml = NfoText(lines, "tmdb", "238");
    // rfind with position 0 can match only at the very start, so this is a "starts with" check; an
    // XML declaration is not allowed anywhere later.
    ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << xml;
    const auto fields = Fields(xml);
    EXPECT_EQ(All(fields, "title"), std::vector<std::string>{"LE PARRAIN & FILS <II>"});
    EXPECT_EQ(All(fields, "originaltitle"), std::vector<std::string>{"Le Parrain \xC3\xA9t\xC3\xA9"});
    EXPECT_EQ(All(fields, "year"), std::vector<std::string>{"1972"});
    // One line of names becomes one element per name, split at the commas. The 8-bit C9 and E9
    // come out as the UTF-8 pairs C3 89 and C3 A9.
    EXPECT_EQ(All(fields, "director"),
              (std::vector<std::string>{"Francis Ford Coppola", "Fred \xC3\x89l\xC3\xA9phant"}));
    // The order number counts from 0 in the sheet's sequence, which keeps the billing of the cast.
    EXPECT_EQ(All(fields, "actor"),
              (std::vector<std::string>{"Marlon Brando/0", "Al Pacino/1", "James Caan/2"}));
    EXPECT_TRUE(All(fields, "genre").empty());
    EXPECT_EQ(All(fields, "runtime"), std::vector<std::string>{"175"});
    // Bytes 01 and 1F are dropped, not replaced, so the spaces on either side of them now stand
    // together; 7F is kept. The dash and accents, already UTF-8, are not encoded a second time.
    EXPECT_EQ(All(fields, "plot"),
              std::vector<std::string>{"Un parrain \xE2\x80\x94 l'\xC3\xA9t\xC3\xA9  \"1945\" \x7F fin."});
    EXPECT_EQ(All(fields, "uniqueid"), std::vector<std::string>{"tmdb/true/238"});

    // The form of the id wins over the site that served it: one starting with "tt" is written as
    // type imdb though the plug-in is tmdb.
    const auto imdb = Fields(NfoText(Sheet(), "tmdb", "tt0068646"));
    EXPECT_EQ(All(imdb, "uniqueid"), std::vector<std::string>{"imdb/true/tt0068646"});
    EXPECT_EQ(All(imdb, "genre"), (std::vector<std::string>{"Crime", "Drame"}));

    // A sheet with nothing in it is still a sheet an XML parser reads.
    const auto empty = Fields(NfoText(SheetLines{}, "demo", ""));
    // Fields has already required a <movie> root, so an empty map means an empty root element, not
    // a missing document. An empty id writes no uniqueid either.
    EXPECT_TRUE(empty.empty());
    // "vers 1970" holds a year but is not one, so the element is left out instead of being filled
    // with a guess.
    const auto oddYear = Fields(NfoText(SheetLines{"X", "", "vers 1970"}, "demo", "7"));
    EXPECT_TRUE(All(oddYear, "year").empty());
    EXPECT_EQ(All(oddYear, "uniqueid"), std::vector<std::string>{"demo/true/7"});
}

TEST(Nfo, RunningTimes) {
    // Hours and minutes are added up: "2h55" is 2 * 60 + 55 = 175. Zero stands for an unknown
    // time, and a number too large for an int gives zero as well, not a wrapped value.
    const std::pair<const char*, int> cases[] = {
        {"175 min", 175}, {"175", 175}, {"2 h 55", 175}, {"2h55", 175}, {"2 h", 120},
        {"", 0},          {"min", 0},   {"0 min", 0},    {"99999999999999 min", 0},
    };
    for (const auto& [line, minutes] : cases) EXPECT_EQ(RuntimeMinutes(line), minutes) << line;
}

TEST(Nfo, MergeKeepsEveryForeignElementInItsPlace) {
    // Mixes elements the sheet replaces with ones only a media centre or the user knows. The two
    // actors are separated by a <tag>, and the two uniqueids are of different types, so that
    // position and type both matter.
    const std::string old =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<!-- made by a media centre -->\n"
        "<movie>\n"
        "  <title>Old title</title>\n"
        "  <set><name>Le Parrain, la saga</name></set>\n"
        "  <uniqueid type=\"imdb\">tt0068646</uniqueid>\n"
        "  <uniqueid type=\"tmdb\" default=\"true\">1</uniqueid>\n"
        "  <actor><name>Someone</name><role>Vito</role></actor>\n"
        "  <tag>favori</tag>\n"
        "  <actor><name>Another</name></actor>\n"
        "  <watched>true</watched>\n"
        "  <playcount>3</playcount>\n"
        "  <lastplayed>2024-01-02</lastplayed>\n"
        "  <userrating>9</userrating>\n"
        "  <plot>Old plot &amp; more</plot>\n"
        "  <fileinfo><streamdetails><video><codec>h264</codec></video></streamdetails></fileinfo>\n"
        "  <unknown a=\"1\">kept <b>as is</b></unknown>\n"
        "</movie>\n";
    // Precondition of the test: a text refused here would be overwritten with a fresh .nfo, and
    // the checks below would no longer be about merging.
    ASSERT_TRUE(IsMovieNfo(old));
    SheetLines lines = Sheet();
    lines[7] = "";  // the sheet has no plot: the old one stays
    const std::string merged = MergedNfoText(old, lines, "tmdb", "238");
    // New values take the place of the first old element of their name: three actors stand where
    // the first of two was, and the second is gone from after <tag>. Names the old file lacked,
    // from originaltitle to director, go to the end.
    EXPECT_EQ(Order(merged),
              (std::vector<std::string>{"title", "set", "uniqueid", "uniqueid", "actor", "actor", "actor", "tag",
                                        "watched", "playcount", "lastplayed", "userrating", "plot", "fileinfo",
                                        "unknown", "originaltitle", "year", "runtime", "genre", "genre",
                                        "director", "director"}))
        << merged;
    const auto fields = Fields(merged);
    EXPECT_EQ(All(fields, "title"), std::vector<std::string>{"LE PARRAIN & FILS <II>"});
    // Uniqueids are matched by type, so tmdb's goes from 1 to 238 while the imdb one stays, still
    // without a default attribute.
    EXPECT_EQ(All(fields, "uniqueid"), (std::vector<std::string>{"imdb//tt0068646", "tmdb/true/238"}));
    EXPECT_EQ(All(fields, "actor"), (std::vector<std::string>{"Marlon Brando/0", "Al Pacino/1", "James Caan/2"}));
    // The old text went through the merge without being escaped twice: "&amp;" still reads as a
    // single "&".
    EXPECT_EQ(All(fields, "plot"), std::vector<std::string>{"Old plot & more"});
    EXPECT_EQ(All(fields, "playcount"), std::vector<std::string>{"3"});
    // Compared in the raw text because Fields flattens nested elements and drops attributes and
    // comments.
    for (const char* kept : {"<!-- made by a media centre -->", "<set><name>Le Parrain, la saga</name></set>",
                             "<tag>favori</tag>", "<watched>true</watched>", "<userrating>9</userrating>",
                             "<fileinfo><streamdetails><video><codec>h264</codec></video></streamdetails></fileinfo>",
                             "<unknown a=\"1\">kept <b>as is</b></unknown>"})
        EXPECT_NE(merged.find(kept), std::string::npos) << kept << "\n" << merged;
    EXPECT_EQ(merged.find("Someone"), std::string::npos);
    EXPECT_EQ(merged.find("\n\n"), std::string::npos) << "removed elements leave no blank lines\n" << merged;

    // Merged again with the same sheet, the file no longer changes.
    EXPECT_EQ(MergedNfoText(merged, lines, "tmdb", "238"), merged);
    // An IMDb id replaces the imdb uniqueid and leaves tmdb's.
    const auto byImdb = Fields(MergedNfoText(merged, lines, "tmdb", "tt0068646"));
    EXPECT_EQ(All(byImdb, "uniqueid"), (std::vector<std::string>{"imdb/true/tt0068646", "tmdb/true/238"}));
}

TEST(Nfo, OnlyWellFormedXmlWithAMovieRootIsMergedInto) {
    // The whole input has to parse, not just its beginning: a web address after </movie> makes it
    // no movie .nfo, since replacing it would lose that line. A byte order mark, another declared
    // encoding or a default namespace are accepted; a prefixed root such as m:movie is not.
    const std::pair<std::string, bool> cases[] = {
        {"<movie/>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><movie><title>\xE9t\xE9</title></movie>", true},
        {"https://www.themoviedb.org/movie/238\n", false},
        {"<tvshow><title>x</title></tvshow>", false},
        {"<movie><title>x</movie>", false},
        {"<movie></movie>\nhttps://www.imdb.com/title/tt0068646/", false},
        {"", false},
        {"\xEF\xBB\xBF<movie/>", true},
        {"<m:movie xmlns:m=\"urn:x\"><m:title>x</m:title></m:movie>", false},
        {"<movie xmlns=\"urn:x\"><title>x</title></movie>", true},
    };
    for (const auto& [bytes, movie] : cases) EXPECT_EQ(IsMovieNfo(bytes), movie) << bytes;
    // Merging into what is no movie .nfo writes the fresh one.
    EXPECT_EQ(MergedNfoText("just an address", Sheet(), "tmdb", "238"), NfoText(Sheet(), "tmdb", "238"));
    // Names and attributes come out as they came in, and a second merge changes nothing.
    const std::string odd = "<?xml version=\"1.0\"?>\n<!DOCTYPE movie [<!ENTITY e \"\xC3\xA9t\xC3\xA9\">]>\n"
                            "<movie xmlns:k=\"urn:k\"><k:title>&e;</k:title><?pi x?><![CDATA[ <c> ]]><title>x</title>"
                            "<uniqueid type=\"imdb\" default=\"true\">tt1</uniqueid></movie>";
    const std::string mergedOdd = MergedNfoText(odd, Sheet(), "tmdb", "238");
    EXPECT_EQ(MergedNfoText(mergedOdd, Sheet(), "tmdb", "238"), mergedOdd);
    // The entity &e; comes out as the characters it stands for. k:title is a different name from
    // title, so the sheet's title replaces the plain one and leaves this one alone.
    for (const char* kept : {"<movie xmlns:k=\"urn:k\"><k:title>\xC3\xA9t\xC3\xA9</k:title><?pi x?><![CDATA[ <c> ]]>",
                             "<uniqueid type=\"imdb\" default=\"true\">tt1</uniqueid>"})
        EXPECT_NE(mergedOdd.find(kept), std::string::npos) << kept << "\n" << mergedOdd;
    // An imdb uniqueid is reported under the site tmdb, with its "tt" id unchanged.
    EXPECT_EQ(NfoIds(mergedOdd), (std::vector<CNfoId>{{"tmdb", "tt1"}, {"tmdb", "238"}}));
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><movie><tag>\xE9t\xE9</tag></movie>";
    // The lone byte E9 is valid only under the declared ISO-8859-1; read as UTF-8 it would be an
    // error or a damaged letter.
    const std::string merged = MergedNfoText(latin, Sheet(), "tmdb", "238");
    EXPECT_EQ(All(Fields(merged), "tag"), std::vector<std::string>{"\xC3\xA9t\xC3\xA9"}) << "read in its own encoding";
}

TEST(Nfo, TheFilmsAnNfoNames) {
    struct Case {
        std::string xml;
        std::vector<CNfoId> ids;
    };
    // The uniqueid marked default comes first even when it stands second in the file, and blanks
    // around an id are trimmed. Types are compared in lower case, so "Demo" gives demo. An <id>
    // inside <set> belongs to the set and is ignored, as are an imdb id without "tt" and a
    // uniqueid without a type.
    const Case cases[] = {
        {"<movie><uniqueid type=\"imdb\">tt0068646</uniqueid><uniqueid type=\"tmdb\" default=\"true\"> 238 "
         "</uniqueid></movie>",
         {{"tmdb", "238"}, {"tmdb", "tt0068646"}}},
        {"<movie><id>tt0068646</id></movie>", {{"tmdb", "tt0068646"}}},
        {"<movie><imdbid>tt0068646</imdbid><tmdbid>238</tmdbid></movie>", {{"tmdb", "tt0068646"}, {"tmdb", "238"}}},
        {"<movie><uniqueid type=\"Demo\">42</uniqueid><set><id>tt1</id></set></movie>", {{"demo", "42"}}},
        {"<movie><uniqueid type=\"imdb\">238</uniqueid><id>not an id</id><uniqueid>5</uniqueid></movie>", {}},
        {"https://www.imdb.com/title/tt0068646/", {}},
        {"<tvshow><uniqueid type=\"tmdb\">1</uniqueid></tvshow>", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(NfoIds(c.xml), c.ids) << c.xml;
    // Round trip of an IMDb id: written as type imdb, it is read back as something the tmdb
    // plug-in can be asked for.
    EXPECT_EQ(NfoIds(NfoText(Sheet(), "tmdb", "tt0068646")), (std::vector<CNfoId>{{"tmdb", "tt0068646"}}));
}

// Gives each test a start folder holding a fetched pair, temp.film and temp.jpg, and a films
// folder holding one film. Tests change these files, call Save, then compare what is on the disk.
class LibrarySaveTest : public testing::Test {
protected:
    void SetUp() override {
        m_root = fs::canonical(m_dir.path());
        fs::create_directory(m_root / "start");
        fs::create_directory(m_root / "films");
        // Eight lines in the sheet's order, with E9 and E8 as 8-bit accents, so saving must
        // convert them to UTF-8.
        WriteText(m_root / "start" / "temp.film",
                  "Le Parrain\nThe Godfather\n1972\nFrancis Ford Coppola\nMarlon Brando, Al Pacino\nCrime, "
                  "Drame\n175 min\nL'\xE9t\xE9 1945 & apr\xE8s.\n");
        // The run of NUL bytes shows that the picture is copied by length: handled as a C string
        // it would stop after 4 bytes.
        m_picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(70000, '\0') + "poster\xFF\xD9";
        WriteText(m_root / "start" / "temp.jpg", m_picture);
        m_film = m_root / "films" / "Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv";
        WriteText(m_film, m_filmBytes);
        // Read-only, so for an ordinary user a save that opened the film for writing would fail
        // instead of passing unnoticed.
        chmod(m_film.c_str(), 0444);
    }

    // Looks the film up afresh on each call, as the folder's content may have changed, and gives
    // the same answer to every question. Questions pile up in m_questions across calls, so a test
    // that counts them after a second save clears the list first.
    CLibrarySave Save(const fs::path& path, bool answer = true) {
        const std::optional<CFilmFile> film = FindFilm(path.string());
        EXPECT_TRUE(film);
        // Appending an empty part makes the start folder's path end in a slash.
        return SaveToLibrary(*film, m_root / "start" / "", "tmdb", "238", [this, answer](const CString& question) {
            m_questions.push_back(question);
            return answer;
        });
    }
    // The suffix follows the name without its extension and brings its own separator: ".nfo" or
    // "-poster.jpg".
    fs::path Beside(const std::string& suffix) const {
        return m_root / "films" / ("Le.Parrain.1972.1080p.BluRay.x264-GRP" + suffix);
    }
    // A set, because directory iteration has no fixed order. Hidden names are included, so a
    // leftover scratch file shows up in the count.
    std::set<std::string> Listing(const fs::path& folder) const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    testsupport::TempDir m_dir;
    fs::path m_root;
    fs::path m_film;
    std::string m_picture;
    const std::string m_filmBytes = "not really a film";
    std::vector<std::string> m_questions;
};

TEST_F(LibrarySaveTest, WritesTheNfoAndThePosterBesideTheFilmAndAsksWhenTheyExist) {
    const CLibrarySave first = Save(m_film);
    ASSERT_EQ(first.outcome, CLibrarySave::saved) << first.strMessage;
    EXPECT_TRUE(m_questions.empty());
    // The poster is written before the .nfo, so a save cut short between the two can't leave a
    // sheet without its picture.
    EXPECT_EQ(first.written, (std::vector<CString>{Beside("-poster.jpg").string(), Beside(".nfo").string()}));
    EXPECT_NE(first.strMessage.find("« Le.Parrain.1972.1080p.BluRay.x264-GRP.nfo »"), CString::npos)
        << first.strMessage;
    EXPECT_EQ(ReadText(Beside("-poster.jpg")), m_picture);
    const auto fields = Fields(ReadText(Beside(".nfo")));
    EXPECT_EQ(All(fields, "plot"), std::vector<std::string>{"L'\xC3\xA9t\xC3\xA9 1945 & apr\xC3\xA8s."});
    EXPECT_EQ(All(fields, "uniqueid"), std::vector<std::string>{"tmdb/true/238"});
    EXPECT_EQ(ReadText(m_film), m_filmBytes);
    // The film, the .nfo and the poster.
    EXPECT_EQ(Listing(m_root / "films").size(), 3u) << "no scratch file left";
    const std::optional<CFilmFile> film = FindFilm(m_film.string());
    EXPECT_EQ(ExistingNfoIds(*film), (std::vector<CNfoId>{{"tmdb", "238"}}));

    // Both exist now: "Non" keeps both as they are.
    WriteText(Beside("-poster.jpg"), "my own poster");
    const std::string nfo = ReadText(Beside(".nfo"));
    const CLibrarySave kept = Save(m_film, false);
    // With both replacements refused nothing is written, and that is what declined means here; one
    // refusal among several files still counts as saved, as the test of a non-XML .nfo shows.
    EXPECT_EQ(kept.outcome, CLibrarySave::declined);
    // The .nfo is asked about first although the poster is written first: the order of questions
    // is not the order of writing.
    const std::vector<std::string> questions{
        "« Le.Parrain.1972.1080p.BluRay.x264-GRP.nfo » existe déjà. Le remplacer ?",
        "« Le.Parrain.1972.1080p.BluRay.x264-GRP-poster.jpg » existe déjà. Le remplacer ?"};
    EXPECT_EQ(m_questions, questions);
    EXPECT_EQ(ReadText(Beside("-poster.jpg")), "my own poster");
    EXPECT_EQ(ReadText(Beside(".nfo")), nfo);

    // A fanart the plug-in left goes beside them too.
    WriteText(m_root / "start" / "temp-fanart.jpg", "fanart");
    m_questions.clear();
    const CLibrarySave again = Save(m_film, true);
    EXPECT_EQ(again.outcome, CLibrarySave::saved);
    // The fanart adds no third question because none stood beside the film yet.
    EXPECT_EQ(m_questions.size(), 2u);
    EXPECT_EQ(ReadText(Beside("-poster.jpg")), m_picture);
    EXPECT_EQ(ReadText(Beside("-fanart.jpg")), "fanart");
    EXPECT_EQ(ReadText(m_film), m_filmBytes);
}

TEST_F(LibrarySaveTest, OpeningAFilmGivesItsWordsAndTheFilmsItsNfoNames) {
    std::optional<COpenedFilm> opened = OpenFilm(m_film.string());
    ASSERT_TRUE(opened);
    // Dots become spaces, the case is lowered, and the year ends the title, so
    // "1080p.BluRay.x264-GRP" stays out of the search words.
    EXPECT_EQ(opened->words, (CFilmWords{"le parrain", "1972"}));
    EXPECT_TRUE(opened->existing.empty());
    ASSERT_EQ(Save(m_film).outcome, CLibrarySave::saved);
    opened = OpenFilm(m_film.string());
    EXPECT_EQ(opened->existing, (std::vector<CNfoId>{{"tmdb", "238"}}));
    EXPECT_EQ(opened->film.DisplayName(), "Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv");

    const fs::path disc = m_root / "films" / "Heat (1995)";
    fs::create_directories(disc / "BDMV" / "STREAM");
    WriteText(disc / "BDMV" / "STREAM" / "00000.m2ts", "x");
    WriteText(disc / "movie.nfo", "<movie><uniqueid type=\"imdb\">tt0113277</uniqueid></movie>");
    // Opened by a stream file three levels down, whose own name says nothing; the words come from
    // the disc's folder, "Heat (1995)", and the ids from the movie.nfo in it.
    opened = OpenFilm((disc / "BDMV" / "STREAM" / "00000.m2ts").string());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->film.bDisc);
    EXPECT_EQ(opened->words, (CFilmWords{"heat", "1995"}));
    EXPECT_EQ(opened->existing, (std::vector<CNfoId>{{"tmdb", "tt0113277"}}));
    // A folder that merely contains films is not a film itself.
    EXPECT_FALSE(OpenFilm((m_root / "films").string()));
}

TEST_F(LibrarySaveTest, ADiscGetsMovieNfoAndPosterJpgInItsFolder) {
    const fs::path disc = m_root / "films" / "Le Parrain (1972)";
    fs::create_directories(disc / "VIDEO_TS");
    WriteText(disc / "VIDEO_TS" / "VTS_01_1.VOB", "vob");
    const CLibrarySave saved = Save(disc / "VIDEO_TS");
    ASSERT_EQ(saved.outcome, CLibrarySave::saved) << saved.strMessage;
    EXPECT_EQ(ReadText(disc / "poster.jpg"), m_picture);
    EXPECT_EQ(All(Fields(ReadText(disc / "movie.nfo")), "title"), std::vector<std::string>{"Le Parrain"});
    // The comparison is exact, so a scratch file or an .nfo named after the folder would fail it.
    EXPECT_EQ(Listing(disc), (std::set<std::string>{"VIDEO_TS", "movie.nfo", "poster.jpg"}));
    EXPECT_EQ(ReadText(disc / "VIDEO_TS" / "VTS_01_1.VOB"), "vob");
}

TEST_F(LibrarySaveTest, AnNfoThatIsNoXmlIsAskedAboutAndNeverSilentlyLost) {
    WriteText(Beside(".nfo"), "https://www.themoviedb.org/movie/238\n");
    const CLibrarySave kept = Save(m_film, false);
    // One question only: there is no poster yet, so nothing of it could be lost.
    ASSERT_EQ(m_questions.size(), 1u);
    // Such a file can't be merged into, so the question says that its content isn't a movie sheet
    // instead of using the ordinary replace wording.
    EXPECT_NE(m_questions[0].find("n'est pas une fiche XML <movie>"), std::string::npos) << m_questions[0];
    EXPECT_EQ(ReadText(Beside(".nfo")), "https://www.themoviedb.org/movie/238\n");
    EXPECT_EQ(kept.outcome, CLibrarySave::saved) << "the poster, which was not there, is written";
    EXPECT_EQ(kept.written, std::vector<CString>{Beside("-poster.jpg").string()});

    m_questions.clear();
    // Removes the poster the first save wrote, so that the second save again meets just the .nfo.
    fs::remove(Beside("-poster.jpg"));
    const CLibrarySave replaced = Save(m_film, true);
    EXPECT_EQ(replaced.outcome, CLibrarySave::saved);
    EXPECT_EQ(All(Fields(ReadText(Beside(".nfo"))), "title"), std::vector<std::string>{"Le Parrain"});
}

TEST_F(LibrarySaveTest, AnExistingMovieNfoIsMergedInto) {
    WriteText(Beside(".nfo"), "<movie><title>x</title><watched>true</watched><tag>4K</tag></movie>");
    ASSERT_EQ(Save(m_film).outcome, CLibrarySave::saved);
    const std::string nfo = ReadText(Beside(".nfo"));
    EXPECT_EQ(Order(nfo).front(), "title");
    // The two elements stay adjacent, which shows that new elements weren't inserted between those
    // the sheet doesn't know.
    EXPECT_NE(nfo.find("<watched>true</watched><tag>4K</tag>"), std::string::npos) << nfo;
}

TEST_F(LibrarySaveTest, FailuresSayWhyAndLeaveEveryFileAsItWas) {
    EXPECT_TRUE(FetchedFilmIsThere((m_root / "start").string()));
    EXPECT_TRUE(FetchedFilmIsThere((m_root / "start").string() + "/"));
    // Nothing fetched yet.
    fs::remove(m_root / "start" / "temp.jpg");
    // Both halves of the pair are needed; the sheet alone doesn't count as a fetched film.
    EXPECT_FALSE(FetchedFilmIsThere((m_root / "start").string()));
    CLibrarySave result = Save(m_film);
    EXPECT_EQ(result.outcome, CLibrarySave::failed);
    // With only the picture missing the message names temp.jpg; once the sheet is gone too, it
    // says that no film was fetched.
    EXPECT_NE(result.strMessage.find("temp.jpg"), CString::npos) << result.strMessage;
    fs::remove(m_root / "start" / "temp.film");
    result = Save(m_film);
    EXPECT_EQ(result.outcome, CLibrarySave::failed);
    EXPECT_NE(result.strMessage.find("Aucun film"), CString::npos) << result.strMessage;
    EXPECT_EQ(Listing(m_root / "films").size(), 1u);

    // A folder where the poster would go: nothing is written, not even the .nfo.
    WriteText(m_root / "start" / "temp.film", "Le Parrain\n");
    WriteText(m_root / "start" / "temp.jpg", m_picture);
    // A directory can't be replaced by a picture file, so the poster's step fails, and the .nfo
    // that would have followed is not written.
    fs::create_directory(Beside("-poster.jpg"));
    result = Save(m_film);
    EXPECT_EQ(result.outcome, CLibrarySave::failed);
    EXPECT_NE(result.strMessage.find("-poster.jpg"), CString::npos) << result.strMessage;
    EXPECT_FALSE(fs::exists(Beside(".nfo")));
    fs::remove(Beside("-poster.jpg"));

    // A folder that may not be written.
    if (geteuid() != 0) {
        // Read and execute without write: the film can still be found and the folder listed, but
        // no file can be created in it.
        fs::permissions(m_root / "films", fs::perms::owner_read | fs::perms::owner_exec);
        result = Save(m_film);
        // Write permission comes back before the checks, so a failed expectation can't leave a
        // folder that is impossible to clean up.
        fs::permissions(m_root / "films", fs::perms::owner_all);
        EXPECT_EQ(result.outcome, CLibrarySave::failed);
        EXPECT_FALSE(result.strMessage.empty());
        EXPECT_EQ(Listing(m_root / "films").size(), 1u);
    }
    EXPECT_EQ(ReadText(m_film), m_filmBytes);
}

TEST(SaveQuestion, TheMessageSinkAsksWithYesAndNo) {
    ScopedMessageRecorder recorder;
    EXPECT_FALSE(AskThroughMessageSink("« a.jpg » existe déjà. Le remplacer ?"));
    recorder.SetChoose(true);
    EXPECT_TRUE(AskThroughMessageSink("« a.jpg » existe déjà. Le remplacer ?"));
    ASSERT_EQ(recorder.messages().size(), 2u);
    // The low four bits of a message box type select its buttons; masking drops icon and
    // default-button flags, which are not tested here.
    EXPECT_EQ(recorder.messages()[0].type & 0x0F, MB_YESNO);
    // The question shows the file name alone, without the folder it is in.
    EXPECT_EQ(ReplaceQuestionText("/films/a.jpg"), "« a.jpg » existe déjà. Le remplacer ?");
}

}  // namespace
