#include "plugins/tmdb/search.h"

#include "plugins/tmdb/api.h"
#include "plugins/tmdb/sheet.h"
#include "tools/index/titletext.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace tmdb {

namespace {

constexpr int kResultsPerPage = 20;

using nlohmann::json;

std::string Text(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string Capitals(const std::string& title) {
    std::string upper;
    return AppendIndexTitle(upper, title) ? upper : std::string();
}

// TMDb takes about 50 requests a second; a folder of films searched one
// after the other would send them as fast as the answers come. We stay
// polite: at most this many searches reach the site in any window of
// FetchLimits::searchWindowMs. Only the plug-in knows which answers come
// from its cache, and those never wait. A person typing never meets the limit.
constexpr std::size_t kSearchesPerWindow = 4;

// Waits until a search may leave; false when the user stopped it meanwhile.
bool WaitForSearchSlot(const CHttpSession& http) {
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static std::deque<Clock::time_point> sent;  // the searches of the last window
    const auto window = std::chrono::milliseconds(LimitsFromEnvironment().searchWindowMs);
    for (;;) {
        Clock::duration wait{};
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const Clock::time_point now = Clock::now();
            while (!sent.empty() && now - sent.front() >= window) sent.pop_front();
            if (sent.size() < kSearchesPerWindow) {
                sent.push_back(now);
                return true;
            }
            wait = sent.front() + window - now;
        }
        if (http.Cancelled()) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(wait, std::chrono::milliseconds(20)));
    }
}

}  // namespace

// One page cut down to what the list shows, so that the cache keeps nothing
// else. A page holds kResultsPerPage films at TMDb; a server that sends more
// gets no more listed, so that one answer cannot flood the host's list.
json PageFields(const json& answer) {
    json films = json::array();
    const auto results = answer.find("results");
    if (results != answer.end() && results->is_array())
        for (const json& film : *results) {
            if (films.size() >= std::size_t(kResultsPerPage)) break;
            if (!film.is_object()) continue;
            const auto id = film.find("id");
            if (id == film.end() || !id->is_number_integer() || id->get<long long>() <= 0) continue;
            films.push_back({{"id", id->get<long long>()},
                             {"title", Text(film, "title")},
                             {"original_title", Text(film, "original_title")},
                             {"release_date", Text(film, "release_date")}});
        }
    const auto total = answer.find("total_results");
    return {{"results", films},
            {"total_results", total != answer.end() && total->is_number_integer() ? total->get<long long>() : 0}};
}

void ReportPage(const json& films, TalvoreFoundFunction found, void* context) {
    for (const json& film : films["results"]) {
        const std::string title = ListedTitle(film);
        if (title.empty()) continue;
        found(context, std::to_string(film["id"].get<long long>()).c_str(), title.c_str());
    }
}

namespace {

class CSearch {
public:
    CSearch(const Settings& settings, TalvoreProgress* progress) : m_api(settings, progress) {}

    int Run(const std::string& words, TalvoreFoundFunction found, void* context);
    // Whether a search could be asked at all: a key is there.
    int CanAsk() { return m_api.settings().HasKey() ? kDone : m_api.NoKey(); }
    const std::string& error() const { return m_api.error(); }

private:
    int LoadPage(const std::string& escaped, int page, json& films);

    CTmdbApi m_api;
};

int CSearch::LoadPage(const std::string& escaped, int page, json& films) {
    const Settings& settings = m_api.settings();
    const std::string entry = CTmdbCache::SearchEntry(m_api.ApiServer(), settings.language, escaped, page);
    if (!entry.empty()) {
        if (const auto cached = m_api.cache().Read(entry, kMaxJsonBytes, CTmdbCache::kSearchSeconds)) {
            // Checked as an answer is: an entry of another shape is fetched again.
            if (std::optional<json> known = ParseObject(*cached)) {
                films = PageFields(*known);
                return kDone;
            }
        }
    }
    if (!WaitForSearchSlot(m_api.http())) return m_api.Fail(kCancelled, std::string());
    json answer;
    const std::string url = settings.apiBase + "/search/movie?query=" + escaped + "&language=" +
                            QueryEscaped(settings.language) + "&include_adult=false&page=" + std::to_string(page);
    const int from = page == 1 ? 0 : 50;
    if (const int result = m_api.FetchJson(url, std::string(), from, from + 50, answer); result != kDone)
        return result;
    films = PageFields(answer);
    if (!entry.empty()) m_api.cache().Write(entry, settings.Redact(films.dump()));
    return kDone;
}

int CSearch::Run(const std::string& words, TalvoreFoundFunction found, void* context) {
    if (!m_api.settings().HasKey()) return m_api.NoKey();
    if (!m_api.http().Ready()) return m_api.Fail(kNetwork, "Impossible de démarrer libcurl");
    const std::string escaped = QueryEscaped(words);
    for (int page = 1; page <= 2; ++page) {
        json films;
        if (const int result = LoadPage(escaped, page, films); result != kDone) return result;
        if (m_api.http().Cancelled()) return m_api.Fail(kCancelled, std::string());
        ReportPage(films, found, context);
        if (films["total_results"].get<long long>() <= kResultsPerPage) break;
    }
    m_api.http().SetProgress(100);
    return kDone;
}

}  // namespace

std::string ListedTitle(const json& film) {
    const std::string title = Capitals(OneLineText(Text(film, "title")));
    const std::string original = Capitals(OneLineText(Text(film, "original_title")));
    const std::string year = YearOf(film);
    const std::string shown = title.empty() ? original : title;
    if (shown.empty()) return std::string();
    std::string extra = original.empty() || original == shown ? std::string() : original;
    if (!year.empty()) extra += (extra.empty() ? "" : ", ") + year;
    return extra.empty() ? shown : shown + " (" + extra + ")";
}

int Search(const std::string& words, TalvoreFoundFunction found, void* context, TalvoreProgress* progress,
           std::string& error) {
    Settings settings;
    if (!LoadSettings(settings, error)) return kBadSettings;
    CSearch work(settings, progress);
    // No words: nothing is asked of TMDb, only whether the plug-in could ask
    // (the window asks so at start, to offer the key before any search).
    if (words.find_first_not_of(" \t") == std::string::npos) {
        const int result = work.CanAsk();
        error = work.error();
        return result;
    }
    const int result = work.Run(words, found, context);
    error = settings.Redact(work.error());
    return result;
}

}  // namespace tmdb
