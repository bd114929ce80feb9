#include "app/search/searchworker.h"

#include <sys/resource.h>
#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <unistd.h>
#include <utility>

std::optional<std::size_t> FindFilmRow(const std::vector<const CFilmMatch*>& rows, const FilmKey& film) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->Id() == film.id && rows[i]->Site() == film.site) return i;
    return std::nullopt;
}

CSearchWorker::CSearchWorker(Deliver deliver) : m_deliver(std::move(deliver)) {
    try {
        m_thread = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        // No thread to be had: Submit searches on the caller's thread.
    }
}

CSearchWorker::~CSearchWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_latest.fetch_add(1);
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::uint64_t CSearchWorker::Submit(SearchRequest request) {
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(m_mutex);
        generation = m_latest.fetch_add(1) + 1;
        if (m_thread.joinable()) m_pending.emplace(std::move(request), generation);
    }
    if (!m_thread.joinable()) {
        Search(std::move(request), generation);
        return generation;
    }
    m_wake.notify_all();
    return generation;
}

void CSearchWorker::Cancel() {
    const std::lock_guard lock(m_mutex);
    m_latest.fetch_add(1);
    m_pending.reset();
}

void CSearchWorker::Dispose(CFilmMatches old) {
    if (!m_thread.joinable()) return;  // freed here, as it goes out of scope
    {
        const std::lock_guard lock(m_mutex);
        m_disposals.push_back(std::move(old));
    }
    m_wake.notify_all();
}

void CSearchWorker::Loop() {
    // Below the window's thread, and so are the search's own threads, which
    // take this one's priority: on a busy machine the typing stays smooth and
    // the search waits. Linux keeps this value per thread.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, ::gettid());
    if (errno == 0) ::setpriority(PRIO_PROCESS, ::gettid(), std::min(nice + 5, 19));
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_pending || !m_disposals.empty(); });
        if (m_stop) return;
        if (!m_disposals.empty()) {
            CFilmMatches old = std::move(m_disposals.front());
            m_disposals.pop_front();
            lock.unlock();
            old.clear();
            lock.lock();
            continue;
        }
        auto [request, generation] = std::move(*m_pending);
        m_pending.reset();
        lock.unlock();
        Search(std::move(request), generation);
        lock.lock();
    }
}

void CSearchWorker::Search(SearchRequest request, std::uint64_t generation) {
    SearchOutcome outcome;
    outcome.generation = generation;
    SearchOptions options;
    options.cancelled = [this, generation] { return !IsCurrent(generation); };
    try {
        outcome.found = SearchFilmIndex(request.path, request.words, options);
        outcome.rows = SortedRows(outcome.found, request.sortDir);
        outcome.texts = DistinctColumnTexts(outcome.rows);
        if (request.keep) outcome.keptRow = FindFilmRow(outcome.rows, *request.keep);
    } catch (const CSearchCancelled&) {
        return;
    } catch (const CFileException& e) {
        outcome.error = e;
    } catch (const std::bad_alloc&) {
        // Whatever was found goes: the list stays as it was, and the window is told.
        outcome = SearchOutcome();
        outcome.generation = generation;
        outcome.outOfMemory = true;
    }
    // Under the lock that Submit and Cancel take: once they return, nothing
    // older is delivered.
    const std::lock_guard lock(m_mutex);
    if (IsCurrent(generation)) m_deliver(std::move(outcome));
}
