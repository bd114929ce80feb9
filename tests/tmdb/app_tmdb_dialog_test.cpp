// A TMDb film in the program itself: the index names the site "tmdb", the
// dialog loads tmdb.so from beside the program, and tmdb.conf in the
// start-up directory points it at a local server.
#include "tests/app_cover_support.h"
#include "tests/tmdb/tmdbserver.h"

#include <QElapsedTimer>

namespace {

using cover_test::Near;
using cover_test::PixelText;
using cover_test::Rgb;

const Rgb kRed{220, 30, 30};

class TmdbDialogTest : public cover_test::CoverDialogTest {
protected:
    void SetUp() override {
        CoverDialogTest::SetUp();
        ::setenv("XDG_CACHE_HOME", m_cache.path().c_str(), 1);
        ::unsetenv("TMDB_API_KEY");
        ::setenv("no_proxy", "*", 1);
    }

    void Serve(int movieStatus) {
        const std::string poster = Bytes(cover_test::SolidJpeg(342, 513, kRed));
        m_server.routes().Get("/3/movie/550", [movieStatus](const httplib::Request&, httplib::Response& r) {
            r.status = movieStatus;
            r.set_content(movieStatus == 200 ? tmdbtest::FilmWithPoster() : R"({"status_code": 7})",
                          "application/json");
        });
        m_server.routes().Get("/t/p/w342/poster.jpg", [poster](const httplib::Request&, httplib::Response& r) {
            r.set_content(poster, "image/jpeg");
        });
        ASSERT_TRUE(m_server.Start());
        testsupport::WriteText(m_dir.path() / "tmdb.conf", tmdbtest::ConfFor(m_server));
    }

    // Double-clicks the film and gives a host that fetches on a worker thread
    // up to `waitMs` to show it.
    void Fetch(int waitMs) {
        ListAndSelect("tmdb\t550\tL'ETE D'ELOISE\n", QStringLiteral("ELOISE"), QStringLiteral("L'ETE D'ELOISE"));
        m_dlg->OnDblClkResults();
        QElapsedTimer waited;
        waited.start();
        while (Fields()[0].isEmpty() && waited.elapsed() < waitMs) QApplication::processEvents();
    }

    static std::string Bytes(const cover_test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    testsupport::ScopedCurrentDirectory m_inStartDir{m_dir.path()};  // where tmdb.conf is looked for
    testsupport::TempDir m_cache;
    tmdbtest::Server m_server;
};

TEST_F(TmdbDialogTest, ShowsTheSheetAndThePoster) {
    Serve(200);
    Start();
    Fetch(5000);
    const std::vector<QString> fields = Fields();
    EXPECT_EQ(fields[0], QString::fromUtf8("L'Été d'Éloïse"));
    EXPECT_EQ(fields[3], QString::fromUtf8("Jeanne Réalise, Jacques Réalise"));
    EXPECT_EQ(fields[6], "139 min");
    EXPECT_EQ(fields[7], QString::fromUtf8("Première ligne. Deuxième ligne. Troisième « ligne »."));
    EXPECT_TRUE(Near(Cover().GetPixel(50, 60), kRed)) << PixelText(Cover().GetPixel(50, 60));
}

TEST_F(TmdbDialogTest, ARefusedKeyLeavesTheScreenAsItWas) {
    Serve(401);
    Start();
    Fetch(300);
    EXPECT_EQ(Fields(), EmptyFields());
    EXPECT_FALSE(std::filesystem::exists(DirFile("temp.film")));
}

}  // namespace
