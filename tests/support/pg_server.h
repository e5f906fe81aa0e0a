// A PostgreSQL server of a test's own: initdb and pg_ctl in a folder of its own, on a free port
// of 127.0.0.1 and on a socket in that folder, run as nobody when the test runs as root (the
// server refuses root). Its superuser "orla" logs in over TCP with kPassword; the tests' database
// is "line". Stopped and removed with the object. A server may be given settings of its own, and
// a folder of locales made by MakeLocale for those its settings name; Restart gives it others
// (TLS, its own pg_hba.conf lines).
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orla::test {

class PgServer {
  public:
    static constexpr char kPassword[] = "line-pw;'\"";

    // `folder` is made anew for the server; `settings` are name=value pairs for it.
    explicit PgServer(const std::filesystem::path& where,
                      std::vector<std::string> serverSettings = {},
                      const std::filesystem::path& locales = {})
        : PgServer(where, std::move(serverSettings), locales, kEmpty) {
        if (!error.empty()) return;
        if (!Command({"initdb", "-D", Data(), "-U", "orla", "--pwfile=" + (folder / "pw").string(),
                      "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync", "-E", "UTF8",
                      "--locale=C"})) {
            return;
        }
        port = FreePort();
        if (Start()) QueryIn("postgres", "CREATE DATABASE line");
    }
    ~PgServer() {
        Stop();
        // A server that did not stop may still be writing there; the test program's own
        // temporary folder, which holds this one, goes when the program ends.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Empty while the server works as asked; otherwise what went wrong, with its log.
    const std::string& Error() const { return error; }
    int Port() const { return port; }

    // The URL of the tests' database, over TCP, as the superuser.
    std::string Url(const std::string& password = kPassword) const {
        return UrlAt(port, password);
    }
    // The same for whatever listens on `at` for the server: a pooler in front of it.
    static std::string UrlAt(int at, const std::string& password = kPassword) {
        std::string escaped;
        for (const char c : password) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) || c == '-' || c == '.' || c == '_') {
                escaped += c;
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", byte);
                escaped += hex;
            }
        }
        return "postgresql://orla:" + escaped + "@127.0.0.1:" + std::to_string(at) + "/line";
    }

    bool Start() {
        std::string options = "-p " + std::to_string(port) + " -k " + folder.string() +
                              " -c listen_addresses=127.0.0.1 -c fsync=off";
        for (const auto& setting : settings)
            options += " -c " + setting;
        return Command({"pg_ctl", "-D", Data(), "-l", (folder / "log").string(), "-w", "-t", "60",
                        "-o", options, "start"});
    }

    // Makes the locale `name` ("it_IT.UTF-8") in `locales`, for a server given that folder,
    // without touching the system's; false when localedef failed.
    static bool MakeLocale(const std::filesystem::path& locales, const std::string& name) {
        std::filesystem::create_directories(locales);
        const std::string source = name.substr(0, name.find('.'));
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("localedef", "localedef", "-i", source.c_str(), "-f", "UTF-8",
                   (locales / name).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Starts the server again with `extra` settings (name=value, no spaces) and `hba` lines
    // before those of pg_hba.conf, which the server takes the first match of.
    bool Restart(const std::vector<std::string>& extra, const std::string& hba = "") {
        const auto hbaFile = folder / "data" / "pg_hba.conf";
        std::ifstream was(hbaFile);
        const std::string lines = hba + std::string(std::istreambuf_iterator<char>(was), {});
        was.close();
        std::ofstream(hbaFile) << lines;
        settings = extra;
        return Stop() && Start();
    }

    // Makes `file` the server's own, readable by it alone, as it wants its TLS key.
    bool GiveToServer(const std::filesystem::path& file) {
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        if (geteuid() != 0) return true;
        const passwd* nobody = getpwnam("nobody");
        return nobody != nullptr && chown(file.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
    }

    // The server's log so far.
    std::string Log() const {
        std::ifstream log(folder / "log");
        return std::string(std::istreambuf_iterator<char>(log), {});
    }
    bool Stop() {
        return !std::filesystem::exists(folder / "data" / "postmaster.pid") ||
               Command({"pg_ctl", "-D", Data(), "-m", "fast", "-w", "stop"});
    }

    // Runs `sql` over the socket as the superuser; each row's fields joined by '|', each row
    // ending in '\n'; "ERROR: ..." when it failed.
    std::string Query(const std::string& sql, const std::vector<std::string>& parameters = {}) {
        return QueryIn("line", sql, parameters);
    }
    std::string QueryIn(const std::string& database, const std::string& sql,
                        const std::vector<std::string>& parameters = {}) {
        const std::string info = "host=" + folder.string() + " port=" + std::to_string(port) +
                                 " user=orla dbname=" + database;
        const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(info.c_str()),
                                                                &PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK) return "ERROR: " + Said(conn.get());
        std::vector<const char*> values;
        for (const auto& value : parameters)
            values.push_back(value.c_str());
        const std::unique_ptr<PGresult, decltype(&PQclear)> result(
            PQexecParams(conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0),
            &PQclear);
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            return "ERROR: " + Said(conn.get());
        }
        std::string text;
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            for (int field = 0; field < PQnfields(result.get()); ++field) {
                if (field > 0) text += '|';
                text += PQgetvalue(result.get(), row, field);
            }
            text += '\n';
        }
        return text;
    }

    // A port of 127.0.0.1 no one listens on now, for a server the test starts a moment later.
    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

  protected:
    // The folder made ready for a server whose data comes from elsewhere (a copy of another's),
    // with no data yet and no port.
    struct Empty {};
    static constexpr Empty kEmpty{};
    PgServer(const std::filesystem::path& where, std::vector<std::string> serverSettings,
             const std::filesystem::path& locales, Empty)
        : folder(where), settings(std::move(serverSettings)), localeFolder(locales) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "pw") << kPassword << "\n";
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr) {
                error = "no user nobody to run the server as";
                return;
            }
            runAs = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                     "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
            for (const auto& path : {folder, folder / "pw"}) {
                if (chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                    error = "cannot give " + path.string() + " to nobody";
                    return;
                }
            }
        }
    }

    static std::string Said(PGconn* conn) {
        std::string message = PQerrorMessage(conn);
        return message.substr(0, message.find('\n'));
    }

    std::string Data() const { return (folder / "data").string(); }

    // Runs one of the server's programs, as nobody where needed; false, with its output in
    // Error(), when it failed.
    bool Command(std::vector<std::string> argv) {
        argv[0] = std::string(ORLA_PG_BIN) + "/" + argv[0];
        argv.insert(argv.begin(), runAs.begin(), runAs.end());
        const std::string output = (folder / "command.out").string();
        // The server finds the locales it is given through LOCPATH, which pg_ctl hands on.
        const std::string locpath = "LOCPATH=" + localeFolder.string();
        const pid_t pid = fork();
        if (pid == 0) {
            if (!localeFolder.empty()) putenv(const_cast<char*>(locpath.c_str()));
            std::FILE* out = std::fopen(output.c_str(), "w");
            if (out != nullptr) {
                dup2(fileno(out), STDOUT_FILENO);
                dup2(fileno(out), STDERR_FILENO);
            }
            std::vector<char*> args;
            for (auto& arg : argv)
                args.push_back(arg.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        std::ifstream said(output);
        std::ifstream log(folder / "log");
        error = "failed: " + argv[runAs.size()] + "\n" +
                std::string(std::istreambuf_iterator<char>(said), {}) +
                std::string(std::istreambuf_iterator<char>(log), {});
        return false;
    }

    std::filesystem::path folder;
    std::vector<std::string> settings;
    std::filesystem::path localeFolder;
    std::vector<std::string> runAs;
    int port = 0;
    std::string error;
};

}  // namespace orla::test
