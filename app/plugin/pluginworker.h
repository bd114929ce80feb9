// One site plug-in call at a time, on a worker thread, so that the window
// keeps painting and answering while a plug-in fetches a film (from the
// network, for seconds): the progress it reports and the end of the call
// come back to the window's thread as queued calls, in the order the
// plug-in made them, and the user may ask it to stop.
//
// The plug-in writes a scratch pair in a private folder (scratchpair.h); on success the pair is
// renamed over temp.film and temp.jpg on the window's thread, just before
// the window hears of the end, so that a cancel asked for until then still
// keeps the last good film.
#pragma once

#include "app/plugin/scratchpair.h"
#include "app/plugin/talvore_plugin.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// How a call ended, as the window learns it.
struct PluginCallOutcome {
    bool imported = false;   // the plug-in returned 0 and its pair is now temp.film and temp.jpg
    bool cancelled = false;  // the user asked to stop before the end reached the window
    int result = 0;          // what the plug-in's call returned
    CString errorText;       // the plug-in's own text after a failure (import_error), else empty
    CString commitError;     // why a pair reported written could not become temp.film and temp.jpg
};

class CPluginWorker : public QObject {
    Q_OBJECT

public:
    explicit CPluginWorker(QObject* parent = nullptr);
    // Asks a running call to stop and waits for it as closing does; a call
    // that outlives the wait is left behind and nothing of it is reported.
    ~CPluginWorker() override;
    CPluginWorker(const CPluginWorker&) = delete;
    CPluginWorker& operator=(const CPluginWorker&) = delete;

    // A position the plug-in set (0..100), on the window's thread. Positions
    // the bar already shows are not sent again.
    std::function<void(int position)> onProgress;
    // The end of the call, on the window's thread, after every position.
    std::function<void(const PluginCallOutcome& outcome)> onFinished;

    // Starts `importFilm` for the film `id`, writing into scratch names of
    // `directory` (the start-up directory with its "/"). `importError` may be
    // null. False, and nothing starts, while another call runs or when the
    // call's scratch folder cannot be made (StartError() then says why).
    bool Start(TalvoreImportFunction importFilm, TalvoreImportErrorFunction importError, const CString& id,
               const CString& directory);

    // A French sentence when the last Start failed for want of a scratch folder.
    const CString& StartError() const { return m_strStartError; }

    // A report a call hands to the window while it runs (a film found):
    // queued in order with the positions, and dropped with them once the
    // call is cancelled and waited for, or left behind.
    using Report = std::function<void()>;
    using Reporter = std::function<void(Report report)>;
    // The work of a call other than `import` (search, set_key), on the
    // worker thread: it returns the plug-in's result, may post reports, and
    // gives `progress` to the plug-in. `errorText`, if not null, is asked on
    // the same thread right after a non-zero result.
    using Job = std::function<int(TalvoreProgress* progress, const Reporter& report)>;
    // Whose turn at the plug-ins (sitecallgate.h): the whole job's, taken
    // before it starts, or each of its calls', taken by the job itself (a
    // job of many calls lets the window's calls in between).
    enum class Turns { wholeJob, byTheJob };
    // False, and nothing starts, while another call runs.
    bool StartJob(Job job, TalvoreImportErrorFunction errorText, Turns turns = Turns::wholeJob);

    // From Start until onFinished has run (or the call was left behind).
    bool IsRunning() const { return m_call != nullptr; }

    // Asks the plug-in to stop (its `cancelled` answers non-zero from now
    // on). Whatever it then returns, the pair on disk stays as it was.
    void Cancel();

    // Cancel, then wait up to `timeout` for the plug-in to return. True when
    // it did: onFinished has run. False when it did not: the call is left
    // behind, running on; its scratch files are removed and nothing of it
    // reaches the window any more.
    bool CancelAndWait(std::chrono::milliseconds timeout);

    // The reports the window takes at one turn of its event loop.
    static constexpr std::size_t kReportsPerTurn = 256;

    // The wait of a window that closes during a call.
    static constexpr std::chrono::milliseconds kCloseWait{2000};

    // Calls of the whole process that were left behind and are still inside
    // their plug-in: the program must then end without unloading plug-ins.
    static int CallsLeftBehind();

    struct Call;  // what the worker thread and the window share

private:
    void Deliver(std::uint64_t generation, std::optional<int> position);
    void DeliverReports(std::uint64_t generation);
    void Finish();
    void LeaveBehind();

    std::shared_ptr<Call> m_call;
    std::thread m_thread;
    std::unique_ptr<CScratchPair> m_scratch;  // an import's only
    CString m_strStartError;
};
