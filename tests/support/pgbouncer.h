// Debian's PgBouncer of a test's own in front of a PgServer, in transaction mode with as few
// server sessions as the test asks: each transaction of a client may run in another server
// session, as on a plant's record. On a free port of 127.0.0.1, its files in a folder of its
// own, run as nobody when the test runs as root (it refuses root); stopped with the object.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pg_server.h"

namespace orla::test {

class PgBouncer {
  public:
    PgBouncer(const std::filesystem::path& where, const PgServer& server, int serverSessions)
        : folder(where) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        port = PgServer::FreePort();
        std::string password;
        for (const char c : std::string(PgServer::kPassword))
            password += c == '"' ? std::string("\"\"") : std::string(1, c);
        std::ofstream(folder / "users.txt") << "\"orla\" \"" << password << "\"\n";
        std::ofstream(folder / "pgbouncer.ini")
            << "[databases]\nline = host=127.0.0.1 port=" << server.Port() << " dbname=line\n"
            << "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port
            << "\nunix_socket_dir =\nauth_type = scram-sha-256\nauth_file = "
            << (folder / "users.txt").string() << "\npool_mode = transaction\n"
            << "default_pool_size = " << serverSessions << "\nmax_client_conn = 100\n"
            << "logfile = " << (folder / "log").string() << "\n";
        uid_t uid = 0;
        gid_t gid = 0;
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr) {
                error = "no user nobody to run pgbouncer as";
                return;
            }
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (chown(entry.path().c_str(), uid, gid) != 0)
                    error = "cannot give files to nobody";
            }
            if (chown(folder.c_str(), uid, gid) != 0) error = "cannot give the folder to nobody";
            if (!error.empty()) return;
        }
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (uid != 0 && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
            const std::string ini = (folder / "pgbouncer.ini").string();
            execl("/usr/sbin/pgbouncer", "pgbouncer", "-q", ini.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it takes connections.
        for (int tries = 0; tries < 100 && !Listening(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!Listening()) error = "pgbouncer did not start:\n" + Log();
    }
    ~PgBouncer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(folder);
    }
    PgBouncer(const PgBouncer&) = delete;
    PgBouncer& operator=(const PgBouncer&) = delete;

    // Empty while it works as asked; otherwise what went wrong, with its log.
    const std::string& Error() const { return error; }

    // The URL of the tests' database through the pooler, as the superuser.
    std::string Url() const { return PgServer::UrlAt(port); }

    std::string Log() const {
        std::ifstream log(folder / "log");
        return std::string(std::istreambuf_iterator<char>(log), {});
    }

  private:
    bool Listening() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool connected =
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    std::filesystem::path folder;
    int port = 0;
    pid_t pid = -1;
    std::string error;
};

}  // namespace orla::test
