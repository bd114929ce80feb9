// A certificate authority made for one test run with the openssl program,
// and the certificates it signs for a local TLS server: one for 127.0.0.1
// and localhost, and one for another host, which a client must refuse.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tmdbtest {

class TestCa {
public:
    // Makes every file in `dir`; ok() says whether openssl did.
    explicit TestCa(const std::filesystem::path& dir) : m_dir(dir) {
        m_ok = Run({"openssl", "req", "-x509", "-batch", "-nodes", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-keyout", File("ca.key"), "-out", File("ca.pem"), "-days", "2",
                    "-subj", "/CN=Talvore test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"}) &&
               Sign("server", "subjectAltName=IP:127.0.0.1,DNS:localhost", "1") &&
               Sign("wronghost", "subjectAltName=DNS:wrong.example", "2");
    }

    bool ok() const { return m_ok; }
    std::string caFile() const { return File("ca.pem"); }
    // The certificate and key of the server at 127.0.0.1.
    std::string serverCert() const { return File("server.pem"); }
    std::string serverKey() const { return File("server.key"); }
    // A certificate of the same CA for wrong.example only.
    std::string wrongHostCert() const { return File("wronghost.pem"); }
    std::string wrongHostKey() const { return File("wronghost.key"); }

private:
    std::string File(const std::string& name) const { return (m_dir / name).string(); }

    bool Sign(const std::string& name, const std::string& altNames, const char* serial) const {
        std::ofstream(File(name + ".ext")) << altNames << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        return Run({"openssl", "req", "-batch", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-keyout", File(name + ".key"), "-out", File(name + ".csr"), "-subj", "/CN=" + name}) &&
               Run({"openssl", "x509", "-req", "-in", File(name + ".csr"), "-CA", File("ca.pem"), "-CAkey",
                    File("ca.key"), "-set_serial", serial, "-days", "2", "-extfile", File(name + ".ext"), "-out",
                    File(name + ".pem")});
    }

    // The program with these arguments, its output discarded; true when it exits 0.
    static bool Run(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path m_dir;
    bool m_ok = false;
};

}  // namespace tmdbtest
