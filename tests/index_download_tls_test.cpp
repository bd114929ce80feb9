// talvore-index --download verifies the server's certificate: a real HTTPS
// server on 127.0.0.1 with a certificate made here, signed by no authority
// the system trusts, is refused and the old index stays, unless --ca-file
// names that certificate as the authority to trust.
#include "tests/index_fixtures.h"
#include "tests/support/testsupport.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

// unique_ptr runs these deleters on every return path of MakeSelfSigned, including the early
// failures, so no handle needs freeing by hand.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileDeleter {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A self-signed certificate for 127.0.0.1, and its key, as PEM files.
bool MakeSelfSigned(const std::string& certPath, const std::string& keyPath) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509, CertDeleter> cert(X509_new());
    if (!key || !cert) return false;
    // X.509 versions count from zero: 2 means version 3, the one that may carry extensions such as
    // the alternative name added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago to an hour ahead, so the certificate is already in force when the
    // test connects.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject makes the certificate its own authority, which is why the same PEM
    // file can later be given to --ca-file.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The client connects to an address, not a host name, so the entry has to be of the IP kind to
    // match.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    if (!san) return false;
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the fields set above; the call returns the
    // signature's length, or 0 on failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
    std::unique_ptr<std::FILE, FileDeleter> certFile(std::fopen(certPath.c_str(), "w"));
    std::unique_ptr<std::FILE, FileDeleter> keyFile(std::fopen(keyPath.c_str(), "w"));
    // The key is written without a passphrase, so the server can load it unattended. Both files
    // are closed, and so flushed, on return, before SetUp opens them.
    return certFile && keyFile && PEM_write_X509(certFile.get(), cert.get()) == 1 &&
           PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

// A real HTTPS server on 127.0.0.1 with a certificate made here, serving
// one export; the old index is there before each run.
class IndexDownloadTls : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeSelfSigned(m_dir.file("server.pem"), m_dir.file("server.key")));
        m_server = std::make_unique<httplib::SSLServer>(m_dir.file("server.pem").c_str(), m_dir.file("server.key").c_str());
        ASSERT_TRUE(m_server->is_valid());
        // Whatever name is asked for gets the same export. The handler runs on a server thread,
        // and m_export is const, so it needs no lock.
        m_server->Get(R"(/p/exports/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(m_export, "application/gzip");
        });
        // The system picks a free port; binding before the thread starts makes the number known
        // here for m_base.
        const int port = m_server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        m_serving = std::thread([this] { m_server->listen_after_bind(); });
        // Waits at most 500 × 2 ms, one second, so that neither a download nor TearDown's stop()
        // comes before the server is running.
        for (int i = 0; i < 500 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_base = "https://127.0.0.1:" + std::to_string(port) + "/p/exports";
        WriteText(m_dir.file("Film.id2"), kOld);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp: there may be no server yet, or one
        // whose thread never started.
        if (!m_server) return;
        m_server->stop();
        // listen_after_bind returns once the server is stopped, hence stop() first; destroying a
        // thread still joinable would end the whole test program.
        if (m_serving.joinable()) m_serving.join();
    }
    indexfixtures::ToolRun Download(std::vector<std::string> extra = {}) const {
        // A fixed date makes the requested name, movie_ids_12_01_2026.json.gz, independent of the
        // day the test runs.
        std::vector<std::string> args{"tmdb", "--download", "--date", "2026-12-01", "--from", m_base, "-o", m_dir.file("Film.id2")};
        args.insert(args.end(), extra.begin(), extra.end());
        return indexfixtures::RunTool(args);
    }

    static constexpr const char* kOld = "demo\t1\tMON FILM\ntmdb\t5\tOLD FILM\n";
    // This title differs from the one in kOld, so the index shows whether the served list was
    // taken.
    const std::string m_export = indexfixtures::GzipBytes(R"({"id":1,"original_title":"Intercepted"})" "\n");
    TempDir m_dir;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_serving;
    std::string m_base;
};

TEST_F(IndexDownloadTls, UnverifiedCertificateIsRefused) {
    const auto run = Download();
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("movie_ids_12_01_2026.json.gz: download failed: SSL certificate problem"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(m_dir.file("Film.id2")), kOld);
}

// --ca-file trusts the test's own authority, as tmdb.conf's ca_file does.
TEST_F(IndexDownloadTls, TheCaFileNamedIsTrusted) {
    const auto run = Download({"--ca-file", m_dir.file("server.pem")});
    EXPECT_EQ(run.code, 0) << run.err;
    // The demo line stays, while film 5 of the old tmdb list gives way to the served film 1.
    EXPECT_EQ(ReadText(m_dir.file("Film.id2")), "demo\t1\tMON FILM\ntmdb\t1\tINTERCEPTED\n");
    // A file that holds no authority trusts nothing.
    WriteText(m_dir.file("empty.pem"), "");
    // The index already holds the new list from the run above, so the exit code alone tells the
    // refusal.
    const auto refused = Download({"--ca-file", m_dir.file("empty.pem")});
    EXPECT_EQ(refused.code, 1);
}

}  // namespace
