// The search worker behind the results that follow the typing: searches off
// the caller's thread, newer requests overtaking older ones, the selected
// film found again, and the worker without a thread of its own.
#include "app/search/searchworker.h"
#include "tests/search_nothreads.h"
#include "tests/support/testsupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The outcomes as they arrive, and the threads they arrive on.
class Deliveries {
public:
    CSearchWorker::Deliver Callback() {
        return [this](SearchOutcome&& outcome) {
            const std::lock_guard lock(m_mutex);
            m_threads.push_back(std::this_thread::get_id());
            m_outcomes.push_back(std::move(outcome));
            m_arrived.notify_all();
        };
    }
    // Waits (at most a minute, for a loaded machine) for the outcome of `generation`.
    const SearchOutcome* WaitFor(std::uint64_t generation) {
        std::unique_lock lock(m_mutex);
        const SearchOutcome* found = nullptr;
        m_arrived.wait_for(lock, std::chrono::minutes(1), [&] {
            for (const SearchOutcome& o : m_outcomes)
                if (o.generation == generation) found = &o;
            return found != nullptr;
        });
        return found;
    }
    std::vector<std::uint64_t> Generations() {
        const std::lock_guard lock(m_mutex);
        std::vector<std::uint64_t> generations;
        for (const SearchOutcome& o : m_outcomes) generations.push_back(o.generation);
        return generations;
    }
    std::vector<std::thread::id> Threads() {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<SearchOutcome> m_outcomes;  // a deque: the addresses stay
    std::vector<std::thread::id> m_threads;
};

const char* const kIndex = "s\t1\tZORRO A B\ns\t2\tAMELIE A B\ns\t3\tMILOU A\nt\t2\tAMELIE B\n";

SearchRequest Request(const testsupport::TempDir& dir, const char* typed, std::optional<FilmKey> keep = {}) {
    SearchRequest request;
    request.path = dir.file("Film.id2");
    request.words = SplitWords(typed);
    request.keep = std::move(keep);
    return request;
}

std::vector<CString> Titles(const std::vector<const CFilmMatch*>& rows) {
    std::vector<CString> titles;
    for (const CFilmMatch* m : rows) titles.push_back(m->GetTitle());
    return titles;
}

TEST(SearchWorker, SearchesOffTheCallersThreadSortedWithTheFilmFoundAgain) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "Film.id2", kIndex);
    Deliveries deliveries;
    CSearchWorker worker(deliveries.Callback());
    const struct {
        const char* typed;
        int sortDir;
        std::optional<FilmKey> keep;
        std::vector<CString> titles;
        std::optional<std::size_t> keptRow;
    } cases[] = {
        {"A B", 1, FilmKey{"s", "2"}, {"ZORRO A B", "AMELIE A B", "AMELIE B", "MILOU A"}, 1},
        {"A B", -1, FilmKey{"s", "3"}, {"MILOU A", "ZORRO A B", "AMELIE A B", "AMELIE B"}, 0},
        // The same identifier at another site is another film.
        {"MILOU", 1, FilmKey{"t", "2"}, {"MILOU A"}, std::nullopt},
        // Equal scores: whole words, then the shorter title first.
        {"AMELIE", 1, FilmKey{"t", "2"}, {"AMELIE B", "AMELIE A B"}, 0},
    };
    for (const auto& c : cases) {
        SearchRequest request = Request(dir, c.typed, c.keep);
        request.sortDir = c.sortDir;
        const SearchOutcome* outcome = deliveries.WaitFor(worker.Submit(std::move(request)));
        ASSERT_NE(outcome, nullptr) << c.typed;
        EXPECT_FALSE(outcome->error) << c.typed;
        EXPECT_EQ(outcome->found.size(), c.titles.size()) << c.typed;
        EXPECT_EQ(Titles(outcome->rows), c.titles) << c.typed;
        EXPECT_EQ(outcome->keptRow, c.keptRow) << c.typed;
    }
    for (const std::thread::id id : deliveries.Threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(SearchWorker, UnreadableIndexIsReportedInTheOutcome) {
    testsupport::TempDir dir;
    Deliveries deliveries;
    CSearchWorker worker(deliveries.Callback());
    const SearchOutcome* outcome = deliveries.WaitFor(worker.Submit(Request(dir, "A")));
    ASSERT_NE(outcome, nullptr);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->m_cause, CFileException::fileNotFound);
    EXPECT_TRUE(outcome->rows.empty());
}

// Requests made faster than the searches end: the last one is delivered,
// and nothing of an older one arrives once a newer one was made.
TEST(SearchWorker, NewerRequestsOvertakeOlderOnes) {
    testsupport::TempDir dir;
    CString index;
    while (index.size() < (16u << 20)) index += kIndex;
    testsupport::WriteText(dir.path() / "Film.id2", index);
    std::atomic<std::uint64_t> newest{0};
    std::atomic<int> late{0};
    Deliveries deliveries;
    auto record = deliveries.Callback();
    CSearchWorker worker([&](SearchOutcome&& outcome) {
        if (outcome.generation < newest.load()) ++late;
        record(std::move(outcome));
    });
    std::uint64_t last = 0;
    for (const char* typed : {"Z", "ZO", "ZOR", "ZORR", "ZORRO"}) {
        last = worker.Submit(Request(dir, typed));
        newest = last;
    }
    const SearchOutcome* outcome = deliveries.WaitFor(last);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->found.size(), index.size() / std::strlen(kIndex));
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(deliveries.Generations().back(), last);

    // Cancelled: nothing arrives after Cancel returns.
    const std::uint64_t cancelled = worker.Submit(Request(dir, "A"));
    worker.Cancel();
    newest = cancelled + 1;
    const SearchOutcome* after = deliveries.WaitFor(worker.Submit(Request(dir, "MILOU")));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(late.load(), 0);
}

TEST(SearchWorker, RecordsHandedBackAreFreedByTheWorker) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.path() / "Film.id2", kIndex);
    Deliveries deliveries;
    CSearchWorker worker(deliveries.Callback());
    CFilmMatches records = SearchFilmIndex(dir.file("Film.id2"), SplitWords("A"));
    const CFilmMatch copy = records[0];  // shares its bytes with the records
    worker.Dispose(std::move(records));
    EXPECT_TRUE(records.empty());
    // The worker goes on searching after it.
    ASSERT_NE(deliveries.WaitFor(worker.Submit(Request(dir, "A"))), nullptr);
    EXPECT_EQ(copy.GetTitle(), "ZORRO A B");
}

// Without a thread of its own, the worker searches on the caller's thread
// and delivers there, before Submit returns.
TEST(SearchWorker, WithoutAThreadSearchesOnTheCallersThread) {
    testsupport::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    testsupport::WriteText(dir.path() / "Film.id2", kIndex);
    std::filesystem::permissions(dir.path() / "Film.id2", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    ExpectWithoutThreads([&] {
        std::vector<std::size_t> sizes;
        std::thread::id on;
        CSearchWorker worker([&](SearchOutcome&& outcome) {
            sizes.push_back(outcome.rows.size());
            on = std::this_thread::get_id();
        });
        worker.Submit(Request(dir, "AMELIE"));
        return sizes == std::vector<std::size_t>{2} && on == std::this_thread::get_id() ? 0 : 1;
    });
}

}  // namespace
