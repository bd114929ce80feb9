// InitInstance: the socket start, the directory prefix, the start page and
// the dialog, in that order; and the end when the socket start fails.
#include "app/coverapp.h"
#include "app/modal.h"
#include "platform/message.h"
#include "platform/qt/shell.h"
#include "platform/system.h"
#include "tests/app_qtsupport.h"
#include "tests/support/testsupport.h"

#include <QMenu>
#include <QUrl>

#include <unistd.h>

namespace {

// Runs the application's real startup with its outside effects replaced by hooks, and checks what
// those hooks saw. SetUp installs a socket starter, a shell sink and a modal hook; each appends a
// word to m_events, so one vector comparison proves both which steps ran and their order. The
// hooks also copy the dialog's directory at two moments, because the dialog is gone once
// InitInstance returns. The working directory belongs to the whole process, so the fixture saves
// it first and puts it back last.
class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        TestApp();
        m_savedDir = std::filesystem::current_path();
        SetSocketStarter([this] {
            m_events.push_back("socket");
            // Read when the starter is called, so a test can still clear the flag after SetUp.
            return m_socketsWork ? TRUE : FALSE;
        });
        SetShellSink([this](const QUrl& url) {
            m_events.push_back("shell");
            m_urls.push_back(url);
            // The dialog exists and knows its directory before the page opens.
            m_dirAtShell = theApp.m_pMainWnd ? theApp.m_pMainWnd->m_strDir : "(no dialog)";
        });
        SetModalHook([this](QDialog& d) {
            // Any other dialog is recorded as "other" and breaks the expected sequence.
            auto* dlg = dynamic_cast<CCoverSearchDlg*>(&d);
            m_events.push_back(dlg ? "dialog" : "other");
            if (dlg) {
                EXPECT_EQ(theApp.m_pMainWnd, dlg);
                EXPECT_TRUE(dlg->isVisible());
                EXPECT_EQ(dlg->GetSystemMenu()->actions().back()->text(), "&A propos de TalvoreLoader...");
                m_dirInDialog = dlg->m_strDir;
            }
            // Nobody is there to close the dialog; rejecting it lets InitInstance return.
            d.reject();
        });
    }
    void TearDown() override {
        // The hooks capture this fixture, so they must not outlive it.
        SetSocketStarter(nullptr);
        SetShellSink(nullptr);
        SetModalHook(nullptr);
        std::filesystem::current_path(m_savedDir);
    }

    bool m_socketsWork = true;
    std::vector<std::string> m_events;
    std::vector<QUrl> m_urls;
    std::string m_dirAtShell;
    std::string m_dirInDialog;
    std::filesystem::path m_savedDir;
    ScopedMessageRecorder m_messages;
};

TEST_F(StartupTest, SocketsThenStartPageThenDialog) {
    testsupport::TempDir dir;
    // The space and the "#" test the URL's making: parsed as URL text, "#" would begin a fragment
    // and cut the path short.
    const std::filesystem::path start = dir.path() / "mes films #1";
    std::filesystem::create_directory(start);
    std::filesystem::current_path(start);
    const std::string cwd = std::filesystem::current_path().string();

    // FALSE comes back after a successful run as well as a failed one, so the events tell them
    // apart.
    EXPECT_EQ(theApp.InitInstance(), FALSE);

    EXPECT_EQ(m_events, (std::vector<std::string>{"socket", "shell", "dialog"}));
    EXPECT_EQ(m_dirAtShell, cwd + "/");
    EXPECT_EQ(m_dirInDialog, cwd + "/");
    ASSERT_EQ(m_urls.size(), 1u);
    EXPECT_EQ(m_urls[0].scheme(), "file");
    EXPECT_EQ(m_urls[0].toLocalFile().toStdString(), cwd + "/talvore.htm");
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(StartupTest, SeparatorIsAlwaysAppended) {
    std::filesystem::current_path("/");
    theApp.InitInstance();
    // The root already ends in a slash and still gets another: "/" + "/" gives "//".
    EXPECT_EQ(m_dirInDialog, "//");
    ASSERT_EQ(m_urls.size(), 1u);
    EXPECT_EQ(m_urls[0].toLocalFile(), "//talvore.htm");
}

TEST_F(StartupTest, DirectoryOfAnyLength) {
    testsupport::TempDir dir;
    std::filesystem::current_path(dir.path());
    std::string expected = std::filesystem::current_path().string();
    // Two nested names add 2 * (1 + 250) = 502 characters to the temporary path.
    const std::string part(250, 'r');
    for (int i = 0; i < 2; ++i) {
        std::filesystem::create_directory(part);
        std::filesystem::current_path(part);
        expected += "/" + part;
    }
    theApp.InitInstance();
    EXPECT_EQ(m_dirInDialog, expected + "/");
    std::filesystem::current_path(m_savedDir);
}

TEST_F(StartupTest, FailedSocketStartShowsString103AndEnds) {
    m_socketsWork = false;
    EXPECT_EQ(theApp.InitInstance(), FALSE);
    EXPECT_EQ(m_events, (std::vector<std::string>{"socket"}));
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].text, "Echec de l'initialisation des sockets Windows.");
    EXPECT_EQ(m_messages.messages()[0].type, MB_OK);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

}  // namespace
