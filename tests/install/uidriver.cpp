// Drives an installed program through its own window, for install_test.sh.
// Preloaded (LD_PRELOAD) into the real program, it joins in when Qt starts:
// it records every page the program asks the desktop to open, so that no
// browser ever starts; once the main window shows, it may type words, press
// "Chercher" and double-click the first film; then it writes what the window
// shows into a report and closes the window, which ends the program.
//
// TALVORE_DRIVER_REPORT: the report file (without it the driver stays idle);
// TALVORE_DRIVER_WORDS: the words to search for (none: just close).
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QAbstractItemView>
#include <QUrl>

#include <cstdlib>

namespace {

// Enough for any plug-in call of the tests; ctest's own timeout stays the limit.
constexpr int kPollMilliseconds = 50;
constexpr int kMaxPolls = 1200;

class UiDriver : public QObject {
    Q_OBJECT
public:
    UiDriver(QString report, QString words) : m_report(std::move(report)), m_words(std::move(words)) {}

    ~UiDriver() override {
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    // Before the program opens its start page: from here on no page reaches the desktop.
    void CatchPages() {
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "RecordUrl");
    }

    void Start() { Poll(); }

public slots:
    void RecordUrl(const QUrl& url) { m_lines << "url " + url.toString(QUrl::PreferLocalFile); }

private:
    static constexpr const char* kSchemes[] = {"file", "http", "https"};

    enum class Step { WaitForWindow, WaitForRows, WaitForSheet };

    static QDialog* MainWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("IDD_COVERSEARCH_DIALOG") && widget->isVisible())
                return qobject_cast<QDialog*>(widget);
        }
        return nullptr;
    }

    void Poll() {
        if (++m_polls > kMaxPolls) return Finish("gave up");
        QDialog* window = MainWindow();
        if (!window) return Later();
        if (m_step == Step::WaitForWindow) {
            m_lines << "window " + window->windowTitle();
            if (m_words.isEmpty()) return Finish("done");
            Search(*window);
            m_step = Step::WaitForRows;
        }
        if (m_step == Step::WaitForRows) {
            // The index is read off the window's thread: its rows come a little later.
            auto* results = window->findChild<QAbstractItemView*>(QStringLiteral("IDC_RESULTS"));
            if (!results || results->model()->rowCount() == 0) return Later();
            FetchFirst(*results);
            m_step = Step::WaitForSheet;
        }
        auto* line1 = window->findChild<QLineEdit*>(QStringLiteral("IDC_LINE1"));
        // The film shown before the double-click (the last one fetched) is
        // not the one asked for: the fetch may wait for the sites' search.
        auto* cancel = window->findChild<QWidget*>(QStringLiteral("IDC_CANCELFETCH"));
        if (!line1 || line1->text().isEmpty() || line1->text() == m_before) return Later();
        if (cancel && cancel->isVisible()) return Later();
        m_lines << "line1 " + line1->text();
        Finish("done");
    }

    void Search(QDialog& window) {
        // The fields show the last film once painted.
        window.repaint();
        if (auto* line1 = window.findChild<QLineEdit*>(QStringLiteral("IDC_LINE1"))) m_before = line1->text();
        window.findChild<QLineEdit*>(QStringLiteral("IDC_WORDS"))->setText(m_words);
        window.findChild<QPushButton*>(QStringLiteral("IDC_SEARCH"))->click();
    }

    void FetchFirst(QAbstractItemView& results) {
        m_lines << "rows " + QString::number(results.model()->rowCount());
        const QModelIndex first = results.model()->index(0, 0);
        m_lines << "first " + first.data().toString();
        results.setCurrentIndex(first);
        const QPointF at = results.visualRect(first).center();
        QMouseEvent click(QEvent::MouseButtonDblClick, at, results.viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(results.viewport(), &click);
    }

    void Later() { QTimer::singleShot(kPollMilliseconds, this, [this] { Poll(); }); }

    void Finish(const QString& how) {
        m_lines << how;
        QFile report(m_report);
        if (report.open(QIODevice::WriteOnly | QIODevice::Truncate)) report.write((m_lines.join('\n') + '\n').toUtf8());
        if (QDialog* window = MainWindow()) window->reject();
        else QCoreApplication::exit(3);
    }

    QString m_report;
    QString m_words;
    QStringList m_lines;
    QString m_before;
    Step m_step = Step::WaitForWindow;
    int m_polls = 0;
};

void StartDriver() {
    const char* report = std::getenv("TALVORE_DRIVER_REPORT");
    if (!report || !*report) return;
    const char* words = std::getenv("TALVORE_DRIVER_WORDS");
    auto* driver = new UiDriver(QString::fromLocal8Bit(report), QString::fromLocal8Bit(words ? words : ""));
    driver->setParent(QCoreApplication::instance());
    driver->CatchPages();
    // Qt calls this while the application object is being made: start once its loop runs.
    QTimer::singleShot(0, driver, [driver] { driver->Start(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)

#include "uidriver.moc"
