#include "plugins/tmdb/sheet.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tmdb {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxIdDigits = 12;
constexpr std::size_t kCastShown = 4;

bool AllDigits(const std::string& text, std::size_t from) {
    if (text.size() <= from || text.size() - from > kMaxIdDigits) return false;
    return std::all_of(text.begin() + std::ptrdiff_t(from), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string StringField(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A value becomes one line of the sheet: line breaks (and any run of them)
// become one space; other control bytes, which the sheet reader would take
// for a line end or the end of the file (byte 26), become spaces too.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    bool inBreak = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            if (!inBreak) line += ' ';
            inBreak = true;
            continue;
        }
        inBreak = false;
        line += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

const json& ArrayField(const json& object, const char* name) {
    static const json empty = json::array();
    const auto found = object.find(name);
    return found != object.end() && found->is_array() ? *found : empty;
}

const json& CreditsOf(const json& movie) {
    static const json empty = json::object();
    const auto found = movie.find("credits");
    return found != movie.end() && found->is_object() ? *found : empty;
}

std::vector<std::string> Directors(const json& movie) {
    std::vector<std::string> names;
    for (const json& member : ArrayField(CreditsOf(movie), "crew")) {
        if (!member.is_object() || StringField(member, "job") != "Director") continue;
        const std::string name = StringField(member, "name");
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

std::vector<std::string> LeadingCast(const json& movie) {
    struct Billed {
        double order;
        std::string name;
    };
    std::vector<Billed> cast;
    for (const json& member : ArrayField(CreditsOf(movie), "cast")) {
        if (!member.is_object()) continue;
        const auto order = member.find("order");
        // Unbilled members come after every billed one, in the answer's order.
        const double rank = order != member.end() && order->is_number() ? order->get<double>() : 1e18;
        cast.push_back({rank, StringField(member, "name")});
    }
    std::stable_sort(cast.begin(), cast.end(), [](const Billed& a, const Billed& b) { return a.order < b.order; });
    std::vector<std::string> names;
    for (const Billed& billed : cast) {
        if (billed.name.empty()) continue;
        names.push_back(billed.name);
        if (names.size() == kCastShown) break;
    }
    return names;
}

std::vector<std::string> Genres(const json& movie) {
    std::vector<std::string> names;
    for (const json& genre : ArrayField(movie, "genres"))
        if (genre.is_object()) names.push_back(StringField(genre, "name"));
    return names;
}

std::string Year(const json& movie) {
    const std::string date = StringField(movie, "release_date");
    if (date.size() < 4 || !std::all_of(date.begin(), date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
        return std::string();
    return date.substr(0, 4);
}

std::string Runtime(const json& movie) {
    const auto runtime = movie.find("runtime");
    if (runtime == movie.end() || !runtime->is_number()) return std::string();
    const double minutes = std::round(runtime->get<double>());
    if (!(minutes >= 1 && minutes < 100000)) return std::string();
    return std::to_string(static_cast<long>(minutes)) + " min";
}

}  // namespace

IdKind ClassifyId(const std::string& id) {
    if (AllDigits(id, 0)) return IdKind::kTmdb;
    if (id.rfind("tt", 0) == 0 && AllDigits(id, 2)) return IdKind::kImdb;
    return IdKind::kInvalid;
}

std::string PrintableId(const std::string& id) {
    std::string shown;
    for (const char c : id) {
        if (shown.size() >= 32) return shown + "…";
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte >= 0x7F ? '?' : c;
    }
    return shown;
}

std::optional<json> ParseObject(const std::string& text) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

int TmdbStatusCode(const std::string& body) {
    const std::optional<json> answer = ParseObject(body);
    if (!answer) return 0;
    const auto code = answer->find("status_code");
    return code != answer->end() && code->is_number_integer() ? code->get<int>() : 0;
}

long long FirstFoundMovie(const json& answer) {
    const json& movies = ArrayField(answer, "movie_results");
    if (movies.empty() || !movies.front().is_object()) return 0;
    const auto id = movies.front().find("id");
    if (id == movies.front().end() || !id->is_number_integer()) return 0;
    const long long value = id->get<long long>();
    return value > 0 ? value : 0;
}

json SheetFields(const json& movie) {
    json kept = json::object();
    for (const char* name : {"id", "title", "original_title", "release_date", "genres", "runtime", "overview",
                             "poster_path"}) {
        const auto found = movie.find(name);
        if (found != movie.end()) kept[name] = *found;
    }
    json crew = json::array();
    for (const std::string& name : Directors(movie)) crew.push_back({{"job", "Director"}, {"name", name}});
    json cast = json::array();
    int order = 0;
    for (const std::string& name : LeadingCast(movie)) cast.push_back({{"order", order++}, {"name", name}});
    kept["credits"] = {{"crew", crew}, {"cast", cast}};
    return kept;
}

SheetLines LinesOf(const json& movie) {
    return {OneLine(StringField(movie, "title")),
            OneLine(StringField(movie, "original_title")),
            Year(movie),
            OneLine(Joined(Directors(movie))),
            OneLine(Joined(LeadingCast(movie))),
            OneLine(Joined(Genres(movie))),
            Runtime(movie),
            OneLine(StringField(movie, "overview"))};
}

std::string SheetText(const SheetLines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string PosterPath(const json& movie) {
    const std::string path = StringField(movie, "poster_path");
    if (path.size() < 2 || path.size() > 200 || path[0] != '/') return std::string();
    const bool plain = std::all_of(path.begin() + 1, path.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
               c == '-';
    });
    return plain && path.find("..") == std::string::npos ? path : std::string();
}

}  // namespace tmdb
