// What the double-click benchmarks share: the main dialog started headless
// on a start-up directory, its first match selected, and the report of the
// whole path against the bare work beneath it (target: under 50 ms).
#pragma once

#include "app/coverapp.h"
#include "app/resultlist.h"
#include "bench/benchreport.h"
#include "bench/dialogsearch.h"
#include "platform/message.h"

#include <QApplication>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace coverdialog {

// The program's headless application, with message boxes recorded so that
// a failure never waits on one.
class Headless {
public:
    explicit Headless(char* program) : m_argv{program, nullptr}, m_app(Offscreen(m_argc), m_argv) {}

private:
    static int& Offscreen(int& argc) {
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return argc;
    }
    int m_argc = 1;
    char* m_argv[2];
    QApplication m_app;
    ScopedMessageRecorder m_messages;
};

// The dialog on `directory` (its Film.id2 written before), shown, after a
// search for `words`, with the first match selected.
inline std::unique_ptr<CCoverSearchDlg> StartOnFirstMatch(const std::string& directory, const QString& words) {
    auto dlg = std::make_unique<CCoverSearchDlg>();
    dlg->m_strDir = directory + "/";
    dlg->OnInitDialog();
    dlg->show();
    dlg->m_wndWords->setText(words);
    dialogsearch::EnterAndWait(*dlg);
    QAbstractItemModel* model = dlg->m_wndResults->model();
    dlg->m_wndResults->selectionModel()->select(model->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    return dlg;
}

// Runs the registered benchmarks, each repeated and interleaved with the
// others so that a passing load weighs on all alike; best times go to `keeper`.
inline void RunInterleaved(int argc, char** argv, benchreport::TimeKeeper& keeper) {
    benchreport::Initialize(argc, argv,
                            {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true"});
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
}

// The best times of the path (`ours`) and of the bare work, printed, and
// the row of bench/run's table, judged on the wall clock: the user's wait.
inline void ReportPath(const benchreport::TimeKeeper& keeper, const char* ours, const char* bare,
                       const char* pathWords, const char* bareWords, const char* row) {
    const std::optional<benchreport::Times> a = keeper.Best(ours);
    const std::optional<benchreport::Times> b = keeper.Best(bare);
    if (!a || !b) return;
    std::printf("best wall-clock: %s %.2f ms, %s %.2f ms, ratio %.3f (target: under 50 ms)\n", pathWords, a->real,
                bareWords, b->real, a->real / b->real);
    std::printf("best CPU:        %s %.2f ms, %s %.2f ms, ratio %.3f\n", pathWords, a->cpu, bareWords, b->cpu,
                a->cpu / b->cpu);
    benchreport::Report(row, a->real, b->real, a->real / b->real, "< 50 ms", a->real < 50.0);
}

}  // namespace coverdialog
