// Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe: commands on fd 3,
// answers on fd 4, each a JSON text ended by NUL), for tests of a page as a browser runs it. One
// page; Evaluate runs a script expression in it and gives back its value as a string.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orla::test {

class Chromium {
  public:
    // Opens `url` in a new headless browser with a profile of its own in `folder`.
    Chromium(const std::filesystem::path& folder, const std::string& url) : profile(folder) {
        std::filesystem::remove_all(profile);
        std::filesystem::create_directories(profile);
        int commands[2];
        int answers[2];
        if (pipe(commands) != 0 || pipe(answers) != 0) return;
        pid = fork();
        if (pid == 0) {
            // A group of its own: the browser's renderer, GPU and crash handler processes end
            // with it.
            setpgid(0, 0);
            dup2(commands[0], 3);
            dup2(answers[1], 4);
            for (const int fd : {commands[0], commands[1], answers[0], answers[1]})
                if (fd > 4) close(fd);
            const std::string dataDir = "--user-data-dir=" + profile.string();
            std::freopen("/dev/null", "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            execl("/usr/bin/chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                  "--disable-quic", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                  "--window-size=1280,800", dataDir.c_str(), "about:blank", nullptr);
            _exit(127);
        }
        close(commands[0]);
        close(answers[1]);
        toBrowser = commands[1];
        fromBrowser = answers[0];
        const std::string target =
            Command("Target.createTarget", "{\"url\":\"" + url + "\"}", false);
        const std::string targetId = Field(target, "targetId");
        session = Field(Command("Target.attachToTarget",
                                "{\"targetId\":\"" + targetId + "\",\"flatten\":true}", false),
                        "sessionId");
    }
    ~Chromium() {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            // Its helpers may still be writing into the profile after the browser ended; the
            // folder goes once none is left.
            kill(-pid, SIGKILL);
        }
        if (toBrowser >= 0) close(toBrowser);
        if (fromBrowser >= 0) close(fromBrowser);
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
    }
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // False when the browser did not start or open the page.
    bool Ready() const { return !session.empty(); }

    // The value of `expression` in the page, as a string; "" when it threw or is no string.
    std::string Evaluate(const std::string& expression) {
        const std::string answer =
            Command("Runtime.evaluate",
                    "{\"expression\":" + Quoted(expression) + ",\"returnByValue\":true}", true);
        return Field(answer, "value");
    }

  private:
    // Sends one command and waits for its answer, skipping the events in between.
    std::string Command(const std::string& method, const std::string& params, bool inPage) {
        const int id = ++lastId;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                              "\",\"params\":" + params +
                              (inPage ? ",\"sessionId\":\"" + session + "\"" : "") + "}";
        message.push_back('\0');
        for (std::size_t sent = 0; sent < message.size();) {
            const ssize_t n = write(toBrowser, message.data() + sent, message.size() - sent);
            if (n <= 0) return "";
            sent += static_cast<std::size_t>(n);
        }
        const std::string mark = "{\"id\":" + std::to_string(id) + ",";
        for (;;) {
            const std::string answer = Next();
            if (answer.empty() || answer.starts_with(mark)) return answer;
        }
    }
    // The next message from the browser; "" once it is gone.
    std::string Next() {
        for (;;) {
            if (const auto end = pending.find('\0'); end != std::string::npos) {
                std::string message = pending.substr(0, end);
                pending.erase(0, end + 1);
                return message;
            }
            char buffer[65536];
            const ssize_t n = read(fromBrowser, buffer, sizeof buffer);
            if (n <= 0) return "";
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The string value of the first "name":"..." in `json`, unescaped (ASCII escapes only).
    static std::string Field(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\":\"";
        auto at = json.find(key);
        if (at == std::string::npos) return "";
        std::string value;
        for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
            if (json[at] != '\\') {
                value += json[at];
                continue;
            }
            const char escaped = json[++at];
            if (escaped == 'u') {
                value += static_cast<char>(std::stoi(json.substr(at + 1, 4), nullptr, 16));
                at += 4;
            } else {
                value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            }
        }
        return value;
    }
    static std::string Quoted(const std::string& text) {
        std::string quoted = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c == '\n' ? ' ' : c;
        }
        return quoted + "\"";
    }

    std::filesystem::path profile;
    pid_t pid = -1;
    int toBrowser = -1;
    int fromBrowser = -1;
    int lastId = 0;
    std::string session;
    std::string pending;
};

}  // namespace orla::test
