#include "app/plugin/pluginworker.h"

#include "app/plugin/sitecallgate.h"
#include "platform/textfile.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> g_callsLeftBehind{0};
std::atomic<std::uint64_t> g_lastGeneration{0};

}  // namespace

struct CPluginWorker::Call {
    std::uint64_t generation = 0;  // tells this call's queued reports from an earlier one's
    CPluginWorker::Job job;  // the plug-in's call itself
    bool takesItsOwnTurns = false;  // the job waits for the site call gate itself, call by call
    TalvoreImportErrorFunction importError = nullptr;
    TalvoreProgress progress{};  // its `window` is this call
    std::atomic<bool> cancelRequested{false};
    std::atomic<int> lastPosition{-1};

    std::mutex mutex;
    std::condition_variable returnedSignal;
    bool returned = false;           // the plug-in returned; the members below are then set
    int result = 0;
    CString errorText;
    CPluginWorker* owner = nullptr;  // where reports go; null once the call is left behind
    std::deque<CPluginWorker::Report> reports;  // posted, not yet taken by the window

    // Hands a report (a position, or none for the end) to the window's
    // thread. The caller holds `mutex`, which keeps the owner from leaving
    // this call behind, and going, while the report is posted.
    void PostLocked(std::optional<int> position) const {
        if (!owner) return;
        CPluginWorker* const target = owner;
        const std::uint64_t id = generation;
        QMetaObject::invokeMethod(
            target, [target, id, position] { target->Deliver(id, position); }, Qt::QueuedConnection);
    }

    // Reports wait in `reports`, under `mutex`, and the window takes them
    // from there: what a report holds passes between the threads through
    // our own lock, not only through the event queue's.
    void PostReportLocked(CPluginWorker::Report report) {
        if (!owner) return;
        reports.push_back(std::move(report));
        CPluginWorker* const target = owner;
        const std::uint64_t id = generation;
        QMetaObject::invokeMethod(target, [target, id] { target->DeliverReports(id); }, Qt::QueuedConnection);
    }
};

namespace {

using Call = CPluginWorker::Call;

// TalvoreProgress::setPos, from any thread.
void SetPosition(void* window, int position) {
    auto* call = static_cast<Call*>(window);
    if (!call) return;
    position = std::clamp(position, 0, 100);
    // A plug-in that reports from a network library's callback repeats
    // itself thousands of times: only a change reaches the window.
    if (call->lastPosition.exchange(position) == position) return;
    std::lock_guard lock(call->mutex);
    call->PostLocked(position);
}

// TalvoreProgress::cancelled, from any thread.
int IsCancelled(void* window) {
    const auto* call = static_cast<const Call*>(window);
    return call && call->cancelRequested.load() ? 1 : 0;
}

void RunCall(const std::shared_ptr<Call>& call) {
    Call* const shared = call.get();
    const CPluginWorker::Reporter report = [shared](CPluginWorker::Report r) {
        std::lock_guard lock(shared->mutex);
        shared->PostReportLocked(std::move(r));
    };
    SiteCallTurn turn;
    if (!call->takesItsOwnTurns)
        turn = WaitForSiteCallTurn([shared] { return shared->cancelRequested.load(); });
    // Stopped while another call had the plug-ins: nothing was asked.
    const bool mayCall = call->takesItsOwnTurns || turn.owns_lock();
    const int result = mayCall ? call->job(&call->progress, report) : -1;
    // What the job held (a key, the words) goes with it, even if this call
    // is left behind and its share of the call lives on.
    call->job = nullptr;
    CString errorText;
    // Asked on the call's own thread, right after it, still in its turn: a
    // plug-in may keep its text per thread, and it is valid until the next
    // call into the library.
    if (result != 0 && call->importError && turn.owns_lock()) {
        if (const char* text = call->importError()) errorText = text;
    }
    if (turn.owns_lock()) turn.unlock();

    std::lock_guard lock(call->mutex);
    call->result = result;
    call->errorText = std::move(errorText);
    call->returned = true;
    call->returnedSignal.notify_all();
    if (call->owner)
        call->PostLocked(std::nullopt);
    else
        --g_callsLeftBehind;
}

}  // namespace

CPluginWorker::CPluginWorker(QObject* parent) : QObject(parent) {}

CPluginWorker::~CPluginWorker() {
    if (!m_call) return;
    // The window that owns this is going: it hears nothing more.
    onProgress = nullptr;
    onFinished = nullptr;
    CancelAndWait(kCloseWait);
}

bool CPluginWorker::Start(TalvoreImportFunction importFilm, TalvoreImportErrorFunction importError,
                          const CString& id, const CString& directory) {
    if (m_call || !importFilm) return false;
    m_strStartError.clear();
    auto scratch = std::make_unique<CScratchPair>(directory);
    if (!scratch->IsReady()) {
        m_strStartError = scratch->ErrorMessage();
        return false;
    }

    Job job = [importFilm, id, sheet = scratch->SheetFile(), picture = scratch->PictureFile()](
                  TalvoreProgress* progress, const Reporter&) {
        const char* idText = id.c_str();
        const char* sheetText = sheet.c_str();
        const char* pictureText = picture.c_str();
        return importFilm(&idText, &sheetText, &pictureText, progress);
    };
    if (!StartJob(std::move(job), importError)) return false;
    m_scratch = std::move(scratch);
    return true;
}

bool CPluginWorker::StartJob(Job job, TalvoreImportErrorFunction errorText, Turns turns) {
    if (m_call || !job) return false;
    auto call = std::make_shared<Call>();
    call->generation = ++g_lastGeneration;
    call->job = std::move(job);
    call->takesItsOwnTurns = turns == Turns::byTheJob;
    call->importError = errorText;
    call->progress = TalvoreProgress{call.get(), &SetPosition, &IsCancelled};
    call->owner = this;
    try {
        m_thread = std::thread(RunCall, call);
    } catch (const std::system_error&) {
        return false;
    }
    m_call = std::move(call);
    return true;
}

void CPluginWorker::Cancel() {
    if (m_call) m_call->cancelRequested = true;
}

void CPluginWorker::Deliver(std::uint64_t generation, std::optional<int> position) {
    // Reports of a call that already ended (closing waited for it) are stale.
    if (!m_call || m_call->generation != generation) return;
    if (!position) {
        // Reports still waiting for their slice come before the end.
        bool waiting = false;
        {
            std::lock_guard lock(m_call->mutex);
            // Those of a cancelled call are never heard.
            if (m_call->cancelRequested) m_call->reports.clear();
            waiting = !m_call->reports.empty();
        }
        if (waiting) {
            QMetaObject::invokeMethod(this, [this, generation] { Deliver(generation, std::nullopt); }, Qt::QueuedConnection);
            return;
        }
        Finish();
        return;
    }
    if (onProgress) onProgress(*position);
}

void CPluginWorker::DeliverReports(std::uint64_t generation) {
    if (!m_call || m_call->generation != generation) return;
    // Kept alive by this frame: a report may end the call.
    const std::shared_ptr<Call> call = m_call;
    // A slice per turn of the event loop: a plug-in that reports thousands
    // of films at once never holds the window for long; the rest is taken
    // at the next turn, still before the end of the call, which is queued
    // behind it.
    std::deque<Report> taken;
    bool more = false;
    {
        std::lock_guard lock(call->mutex);
        const std::size_t count = std::min(call->reports.size(), kReportsPerTurn);
        taken.assign(std::make_move_iterator(call->reports.begin()),
                     std::make_move_iterator(call->reports.begin() + std::ptrdiff_t(count)));
        call->reports.erase(call->reports.begin(), call->reports.begin() + std::ptrdiff_t(count));
        more = !call->reports.empty();
    }
    for (const Report& report : taken) {
        if (m_call != call || call->cancelRequested) return;
        report();
    }
    if (more && m_call == call)
        QMetaObject::invokeMethod(this, [this, generation] { DeliverReports(generation); }, Qt::QueuedConnection);
}

void CPluginWorker::Finish() {
    const std::shared_ptr<Call> call = std::move(m_call);
    // The plug-in has returned; the thread is only ending.
    if (m_thread.joinable()) m_thread.join();

    PluginCallOutcome outcome;
    outcome.cancelled = call->cancelRequested;
    outcome.result = call->result;
    outcome.errorText = call->errorText;
    if (m_scratch) {
        if (!outcome.cancelled && outcome.result == 0) outcome.imported = m_scratch->Commit(outcome.commitError);
        m_scratch.reset();
    }
    if (onFinished) onFinished(outcome);
}

bool CPluginWorker::CancelAndWait(std::chrono::milliseconds timeout) {
    if (!m_call) return true;
    Cancel();
    {
        std::unique_lock lock(m_call->mutex);
        if (!m_call->returnedSignal.wait_for(lock, timeout, [this] { return m_call->returned; })) {
            m_call->owner = nullptr;
            ++g_callsLeftBehind;
        }
    }
    if (m_call->owner) {
        Finish();
        return true;
    }
    LeaveBehind();
    return false;
}

void CPluginWorker::LeaveBehind() {
    // The thread holds its own share of the call and ends on its own, if ever.
    m_thread.detach();
    if (m_scratch) {
        m_scratch->Remove();
        m_scratch.reset();
    }
    m_call.reset();
}

int CPluginWorker::CallsLeftBehind() { return g_callsLeftBehind.load(); }
