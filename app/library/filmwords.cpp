/*
 * Turns a path into lower-case search words and a year by trying its names from the last one
 * upwards, and checks afterwards whether a listed title carries that year. WordsFromName drops
 * what lies inside a disc's structure, skips generic names and returns the first result of WordsOf
 * that has words. WordsOf strips the extension, then the bracketed groups, then the release group,
 * and cuts the remaining tokens at the year or at the first tag. The extension has to go first:
 * "GRP.mkv" would count as two tokens, and the release group would stay.
 */
#include "app/library/filmwords.h"

#include "app/library/filmfile.h"
#include "platform/encoding.h"
#include "platform/qt/utf8text.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Entries are lower case, since IsIn compares exactly. The array size must equal the number of
// entries: a spare element would be an empty view, which a token made of brackets alone would
// match. The first token found here ends the title, so each addition can shorten names.
constexpr std::array<std::string_view, 60> kTags = {
    "2160p",   "1080p",      "1080i",    "720p",     "576p",     "480p",   "4k",        "uhd",    "hdr",
    "hdr10",   "dv",         "bluray",   "blu-ray",  "bdrip",    "brrip",  "bdremux",   "remux",  "web",
    "web-dl",  "webrip",     "hdtv",     "dvdrip",   "dvd",      "dvdscr", "r5",        "xvid",   "divx",
    "x264",    "x265",       "h264",     "h265",     "hevc",     "avc",    "aac",       "ac3",    "eac3",
    "dts",     "truehd",     "atmos",    "10bit",    "multi",    "vff",    "vfq",       "vf2",    "vfi",
    "vostfr",  "vost",       "subfrench", "truefrench", "french", "english", "extended", "unrated", "remastered",
    "proper",  "repack",     "internal", "limited",  "sample",   "webdl"};

// Names that say nothing of the film: the folder above says more.
constexpr std::array<std::string_view, 22> kGenericNames = {
    "movie",    "film",    "video",  "video_ts", "bdmv",   "index",  "dvd_video", "dvdvideo", "dvd",
    "dvdrom",   "dvd_rom", "bdrom",  "bd_rom",   "bluray", "disc",   "disk",      "cdrom",    "volume",
    "untitled", "main",    "media",  "mnt"};

QString Text(const CString& bytes) {
    const CString utf8 = DecodeText(bytes);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

template <std::size_t N>
bool IsIn(const std::array<std::string_view, N>& list, const QString& lower) {
    const QByteArray bytes = lower.toUtf8();
    const std::string_view word(bytes.constData(), std::size_t(bytes.size()));
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A token as the tags and the year are compared: lower case, without the
// brackets and punctuation that cling to it ("(2019)", "x264,").
QString Bare(const QString& token) {
    // Strips the two ends only; the same characters inside the token stay.
    static const QRegularExpression edges(QStringLiteral("^[\\(\\)\\[\\],;:!]+|[\\(\\)\\[\\],;:!]+$"));
    return QString(token).remove(edges).toLower();
}

bool IsTag(const QString& token) {
    // Numbered parts such as "cd1" or "part2" end the title like a tag does.
    static const QRegularExpression numbered(QStringLiteral("^(cd|part|disc|disk)[0-9]{1,2}$"));
    const QString bare = Bare(token);
    return IsIn(kTags, bare) || numbered.match(bare).hasMatch();
}

bool IsYear(const QString& token) {
    static const QRegularExpression year(QStringLiteral("^(19|20)[0-9]{2}$"));
    return year.match(Bare(token)).hasMatch();
}

// Names of discs' files and labels, whatever their film.
bool IsGeneric(const QString& name) {
    // The whole name must match: "vts_01_1", "00000" and "disc_2" are generic, while "disc 2
    // bonus" is not.
    static const QRegularExpression pattern(
        QStringLiteral("^(vts_[0-9]{2}_[0-9]|video_ts|[0-9]{5}|(disc|disk|dvd|cd)_?[0-9]{1,2})$"));
    const QString lower = name.trimmed().toLower();
    return IsIn(kGenericNames, lower) || pattern.match(lower).hasMatch();
}

QString WithoutVideoExtension(const QString& name) {
    // Any other dot is a separator: "Le.Parrain.1972" keeps its year.
    if (!IsVideoFileName(Utf8Bytes(name))) return name;
    return name.left(name.lastIndexOf(u'.'));
}

// [..] and {..} groups go, except one that holds only a year, which is kept
// as the year ("Le Parrain [1972]").
QString WithoutGroups(const QString& name) {
    static const QRegularExpression yearGroup(QStringLiteral("\\[((?:19|20)[0-9]{2})\\]"));
    // The closing bracket is optional, so a group left open goes up to the end of the name. Years
    // are taken out of their brackets first, or this pattern would remove them too.
    static const QRegularExpression groups(QStringLiteral("\\[[^\\]]*\\]?|\\{[^\\}]*\\}?"));
    return QString(name).replace(yearGroup, QStringLiteral(" \\1 ")).remove(groups);
}

QStringList Tokens(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[._+\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

// "...x264-GRP": a group after the last '-' goes when a tag or a year (not
// the first word) comes before it.
QString WithoutReleaseGroup(const QString& text) {
    // "Spider-Man" keeps its dash, as neither a tag nor a year comes before it. A tail of several
    // tokens, as in "Spider-Man.Homecoming", is kept as well.
    const qsizetype dash = text.lastIndexOf(u'-');
    if (dash <= 0) return text;
    const QStringList group = Tokens(text.mid(dash + 1));
    const QStringList before = Tokens(text.left(dash));
    if (group.size() != 1 || before.isEmpty()) return text;
    if (IsTag(before.back() + u'-' + group.front())) return text;  // WEB-DL, Blu-ray
    // The isEmpty test above is what makes begin() + 1 valid here.
    const bool released = std::any_of(before.begin(), before.end(), IsTag) ||
                          std::any_of(before.begin() + 1, before.end(), IsYear);
    return released ? text.left(dash) : text;
}

QString Word(const QString& token) {
    static const QRegularExpression brackets(QStringLiteral("[\\(\\)\\[\\]]"));
    return QString(token).remove(brackets).toLower();
}

CFilmWords WordsOf(const QString& name) {
    const QStringList tokens = Tokens(WithoutReleaseGroup(WithoutGroups(WithoutVideoExtension(name))));
    // Without a tag this is the end of the list, and the whole name may be title.
    const auto firstTag = std::find_if(tokens.begin(), tokens.end(), IsTag);
    const qsizetype tagAt = firstTag - tokens.begin();
    qsizetype cut = tagAt;
    CFilmWords result;
    // The last year before the first tag wins, and the first token is never taken as the year:
    // "1917.2019.1080p" gives the words "1917" and the year 2019, "1917" alone gives words and no
    // year.
    for (qsizetype i = tagAt - 1; i >= 1; --i) {
        if (IsYear(tokens[i])) {
            cut = i;
            result.strYear = Utf8Bytes(Bare(tokens[i]));
            break;
        }
    }
    QStringList words;
    for (qsizetype i = 0; i < cut; ++i) {
        const QString word = Word(tokens[i]);
        // A lone "-" is what remains of "Le Parrain - 1972".
        if (!word.isEmpty() && word != u"-") words.append(word);
    }
    result.strWords = Utf8Bytes(words.join(u' '));
    return result;
}

}  // namespace

CFilmWords WordsFromName(const CString& path) {
    QStringList names = Text(path).split(u'/', Qt::SkipEmptyParts);
    // Inside a disc's structure every name is the disc's own (STREAM, 00000.m2ts).
    const auto disc = std::find_if(names.begin(), names.end(), [](const QString& name) {
        return name.compare(u"VIDEO_TS", Qt::CaseInsensitive) == 0 || name.compare(u"BDMV", Qt::CaseInsensitive) == 0;
    });
    // For "/films/Le Parrain (1972)/VIDEO_TS/VTS_01_1.VOB" this leaves "films" and "Le Parrain
    // (1972)". Without a disc folder nothing is erased.
    names.erase(disc, names.end());
    CFilmWords fallback;
    while (!names.isEmpty()) {
        const QString name = names.takeLast();
        if (IsGeneric(WithoutVideoExtension(name))) continue;
        const CFilmWords words = WordsOf(name);
        if (!words.strWords.empty()) return words;
        // Only tags and a year: the year still chooses, the folder gives the words.
        if (fallback.strYear.empty()) fallback.strYear = words.strYear;
    }
    return fallback;
}

bool TitleHoldsYear(std::string_view title, std::string_view year) {
    // find() would meet an empty year at position 0, and nearly any title would seem to hold it.
    if (year.empty()) return false;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The search goes on after a rejected hit: in "19720 1972" the first is followed by a digit,
    // the second stands alone.
    for (std::size_t at = title.find(year); at != std::string_view::npos; at = title.find(year, at + 1)) {
        const bool alone = (at == 0 || !isDigit(title[at - 1])) &&
                           (at + year.size() == title.size() || !isDigit(title[at + year.size()]));
        if (alone) return true;
    }
    return false;
}
