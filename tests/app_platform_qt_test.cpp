// The Qt side of the platform layer: dialog units, the message box sink, the
// shell open and Qt's own texts in French.
#include "platform/encoding.h"
#include "platform/message.h"
#include "platform/qt/dialogunits.h"
#include "platform/qt/qtmessage.h"
#include "platform/qt/shell.h"
#include "platform/qt/translations.h"
#include "tests/app_qtsupport.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <clocale>
#include <cstdio>

#include <utime.h>

namespace {

// The last case divides by zero, for which -1 is expected. 7*6/4 is 10.5 and goes to 11, while
// -10.5 goes to -11; 4*1/8 is exactly one half and gives 1, and 3/8 falls to 0.
TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
    struct Case {
        int a, b, c, result;
    };
    const Case cases[] = {{7, 6, 4, 11},  {-7, 6, 4, -11}, {1, 13, 8, 2}, {3, 13, 8, 5},
                          {5, 1, 2, 3},   {4, 1, 8, 1},    {3, 1, 8, 0},  {5, 3, 0, -1}};
    for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(DialogUnits, ClassicMetricsGiveTheClassicSizes) {
    // With the 6 x 13 base units of the classic 8-point dialog font, the
    // cover frame is the 107 x 137 pixels the cover is drawn into.
    const DialogBaseUnits classic{6, 13};
    // Each of the four values lands on a half and goes up: 71*6/4 is 106.5, so 107, and 84*13/8 is
    // 136.5, so 137. Width and height are scaled by themselves; scaling the right edge (316 to
    // 474) and subtracting 368 would give 106.
    EXPECT_EQ(MapDialogRect(QRect(245, 156, 71, 84), classic), QRect(368, 254, 107, 137));
    EXPECT_EQ(MapDialogRect(QRect(0, 0, 422, 247), classic).size(), QSize(633, 401));
}

TEST(DialogUnits, BaseUnitsFollowTheFont) {
    // Qt needs its application object before fonts can be measured.
    TestApp();
    QFont small(QStringLiteral("DejaVu Sans"));
    // Pixel sizes keep the comparison independent of the screen's resolution.
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(20);
    const DialogBaseUnits a = BaseUnitsOf(small), b = BaseUnitsOf(large);
    EXPECT_GT(a.cx, 0);
    EXPECT_GT(b.cx, a.cx);
    EXPECT_GT(b.cy, a.cy);
}

// Runs `action` while a timer inspects the modal box it opens, then closes it.
template <typename Inspect>
void WithModalBox(const std::function<void()>& action, Inspect inspect) {
    bool seen = false;
    // The timer has to be queued before the action, because the action blocks in the modal box's
    // own event loop. That loop fires the timer, with the box already the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only the lambda, so `seen` stays false and the check after the
        // action fails too.
        ASSERT_NE(box, nullptr);
        seen = true;
        inspect(*box);
        box->accept();
    });
    action();
    EXPECT_TRUE(seen);
}

TEST(QtMessageSink, BoxesCarryTheApplicationNameAndTheirIcon) {
    TestApp();
    struct Case {
        std::string text;
        UINT type;
        QMessageBox::Icon icon;
        QString shown;
    };
    // MB_OK without an icon flag is expected to show the warning icon. A lone E9 byte is not valid
    // UTF-8, so the last text must be read as Windows-1252 to come out as "café".
    const Case cases[] = {
        {"Echec de l'initialisation des sockets Windows.", MB_OK, QMessageBox::Warning,
         "Echec de l'initialisation des sockets Windows."},
        {"Impossible d'ouvrir le fichier \xC2\xAB /x/Film.id2 \xC2\xBB : acc\xC3\xA8s refus\xC3\xA9.", MB_ICONSTOP,
         QMessageBox::Critical, QString::fromUtf8("Impossible d'ouvrir le fichier « /x/Film.id2 » : accès refusé.")},
        {"caf\xE9", MB_ICONEXCLAMATION, QMessageBox::Warning, QString::fromUtf8("café")},  // Windows-1252 bytes
    };
    // The sink is shared by the whole process, so the previous one is kept and put back at the end
    // of the test.
    const MessageSink previous = InstallQtMessageSink();
    for (const Case& c : cases) {
        WithModalBox([&] { EXPECT_EQ(AfxMessageBox(c.text, c.type), IDOK); },
                     [&](QMessageBox& box) {
                         EXPECT_EQ(box.windowTitle(), QApplication::applicationName());
                         // The literal makes sure that the comparison above did not pass with two
                         // empty strings.
                         EXPECT_EQ(box.windowTitle(), "talvore-test");
                         EXPECT_EQ(box.icon(), c.icon);
                         EXPECT_EQ(box.text(), c.shown);
                         EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
                     });
    }
    SetMessageSink(previous);
}

TEST(Shell, OpensAFileUrlOfTheExactPath) {
    TestApp();
    std::vector<QUrl> opened;
    const ShellSink previous = SetShellSink([&](const QUrl& url) { opened.push_back(url); });
    // Unescaped, `?` would start a query, `#` a fragment, and a leading `//` a host name. The `%`
    // must itself be escaped, or it would be taken for the start of an escape.
    const std::string paths[] = {"/tmp/talvore.htm", "/tmp/mes films #1/?x=1&y;rm -rf/talvore.htm",
                                 "/tmp/\xC3\xA9t\xC3\xA9/talvore.htm", "//talvore.htm",
                                 // Not UTF-8 (an 8-bit "café"): the URL must carry these very bytes.
                                 "/tmp/caf\xE9 50%/talvore.htm"};
    for (const std::string& path : paths) ShellOpenFile(path);
    // The sink holds a reference to the local `opened`, so it is replaced before the ASSERT below
    // can leave the test.
    SetShellSink(previous);
    // The loop indexes `paths` by the size of `opened`, so the two counts must agree first.
    ASSERT_EQ(opened.size(), std::size(paths));
    for (std::size_t i = 0; i < opened.size(); ++i) {
        EXPECT_TRUE(opened[i].isValid()) << paths[i];
        EXPECT_TRUE(opened[i].isLocalFile()) << paths[i];
        EXPECT_FALSE(opened[i].hasQuery()) << paths[i];
        EXPECT_FALSE(opened[i].hasFragment()) << paths[i];
        // The fully encoded path is plain ASCII, so toLatin1 loses nothing. Decoding it gives raw
        // bytes, with %E9 back to E9 and %25 to `%`, without passing through QString text.
        const QByteArray bytes = QByteArray::fromPercentEncoding(opened[i].path(QUrl::FullyEncoded).toLatin1());
        EXPECT_EQ(bytes.toStdString(), paths[i]);
        // toLocalFile returns Unicode text, which cannot carry a lone E9 byte back unchanged, so
        // only valid UTF-8 paths are compared this way.
        if (IsValidUtf8(paths[i])) {
            EXPECT_EQ(opened[i].toLocalFile().toStdString(), paths[i]);
        }
    }
}

TEST(QtMessageSink, AQuestionHasYesAndNoAndNoIsTheDefault) {
    TestApp();
    const MessageSink previous = InstallQtMessageSink();
    const CString question = "\xC2\xAB a.jpg \xC2\xBB existe d\xC3\xA9j\xC3\xA0. Le remplacer ?";
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        int result = 0;
        bool seen = false;
        // WithModalBox ends its box with accept(), which cannot choose between Yes and No; here
        // the button itself is clicked.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            // With No as the default, pressing Enter does not replace the file.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            box->button(answer)->click();
        });
        result = AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION);
        EXPECT_TRUE(seen);
        EXPECT_EQ(result, answer == QMessageBox::Yes ? IDYES : IDNO);
    }
    SetMessageSink(previous);
}

TEST(QtTranslations, QtsOwnTextsSpeakFrench) {
    TestApp();
    // Without the French catalogue every label below would fail, so the test stops here.
    ASSERT_TRUE(InstallQtTranslations()) << "qtbase_fr.qm (Debian qt6-translations-l10n)";
    EXPECT_TRUE(InstallQtTranslations()) << "a second call changes nothing";
    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                             QDialogButtonBox::No);
    // Labels without their shortcut marks and keys.
    const auto label = [](QString text) { return text.remove(u'&').section(u'\t', 0, 0); };
    EXPECT_EQ(label(buttons.button(QDialogButtonBox::Save)->text()), "Enregistrer");
    EXPECT_EQ(label(buttons.button(QDialogButtonBox::Cancel)->text()), "Annuler");
    EXPECT_EQ(label(buttons.button(QDialogButtonBox::Yes)->text()), "Oui");
    EXPECT_EQ(label(buttons.button(QDialogButtonBox::No)->text()), "Non");
    // A field's context menu.
    QLineEdit field;
    // The caller owns this menu, which is also a child of the field. Declared after `field`, it is
    // destroyed first, so it is not deleted twice.
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList entries;
    // A text such as "&Copier\tCtrl+C" comes down to "Copier".
    for (const QAction* action : menu->actions()) entries << label(action->text());
    EXPECT_TRUE(entries.contains("Copier")) << entries.join(", ").toStdString();
    EXPECT_TRUE(entries.contains("Coller")) << entries.join(", ").toStdString();
}

// The dates a file dialog lists for a file of 15 March 2020, 14:30, from
// the real non-native dialog; "" when the list did not come.
QString FileDialogDate(const testsupport::TempDir& dir) {
    // The date is in local time, as is the one the dialog shows, so the result does not depend on
    // the time zone.
    const QDateTime when(QDate(2020, 3, 15), QTime(14, 30));
    const std::string file = dir.file("film.jpg");
    testsupport::WriteText(file, "x");
    const utimbuf times{when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
    if (::utime(file.c_str(), &times) != 0) return QString();
    QFileDialog dialog(nullptr, QStringLiteral("Ouvrir"), QString::fromStdString(dir.path().string()));
    // The model looked up below belongs to Qt's own dialog, and a native one would not provide it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model) return QString();
    const QString path = QString::fromStdString(file);
    // The model reads the directory in the background and delivers entries through events, so they
    // must be processed here. The number of passes is bounded so that a missing entry cannot hang
    // the test.
    for (int wait = 0; wait < 500 && !model->index(path).isValid(); ++wait)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Column 3 is the modification date. An index that is still invalid yields an empty string.
    return model->index(path).siblingAtColumn(3).data().toString();
}

// Whatever the system's locale (C's, and an English one that LC_ALL
// forces), a file dialog's dates are French, and the C library's locale and
// the environment are the user's again. Qt reads the locale while the
// application object is made: each case runs in a process of its own.
TEST(QtTranslations, AFileDialogsDatesAreFrenchWhateverTheSystemsLocale) {
    // This style starts the test program afresh for the child instead of continuing in a forked
    // copy, so no application object from an earlier test is present.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* all : {"", "en_US.UTF-8"}) {
        SCOPED_TRACE(all);
        const auto run = [all] {
            // The empty case leaves the environment alone, and the check further down then expects
            // LC_ALL to be unset. LC_TIME must be unset in both cases.
            if (*all) ::setenv("LC_ALL", all, 1);
            // This has to come before the QApplication, whose construction reads the locale, and
            // UseFrenchLocale after it.
            PrepareFrenchLocale();
            int argc = 1;
            // QApplication keeps references to argc and argv, so both must outlive it, and the
            // name is a writable array.
            char name[] = "app_platform_qt_test";
            char* argv[] = {name, nullptr};
            QApplication application(argc, argv);
            UseFrenchLocale();
            testsupport::TempDir dir;
            const QString date = FileDialogDate(dir);
            const char* kept = std::getenv("LC_ALL");
            const bool environment = (*all ? kept && std::string(kept) == all : !kept) && !std::getenv("LC_TIME");
            const bool french = QLocale().language() == QLocale::French;
            // The empty pattern given to EXPECT_EXIT accepts any output, so this line serves only
            // to explain a failure.
            std::fprintf(stderr, "date %s, French default %d, environment kept %d\n", qPrintable(date), french,
                         environment);
            // The exit status carries the verdict to the parent process: 0 only if the date, the
            // default locale and the environment are all as expected.
            std::exit(date == QStringLiteral("15/03/2020 14:30") && french && environment ? 0 : 1);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
