// One statement to the line's database, with every value a parameter and the wait for its answer
// bounded, so that a server or network that is gone never holds a station up for long.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct pg_conn;

namespace orla::line {

// Longest wait for the server's answer to one statement; the server ends a statement itself
// sooner (statement_timeout), so only a server or network that is gone is waited for so long.
inline constexpr std::chrono::seconds kAnswerWithin{6};

struct Reply {
    // Every statement ran.
    bool ok = false;
    // The connection still stands: a failed statement was the server's answer.
    bool answered = false;
    // The rows of the last statement that returned any, as text.
    std::vector<std::vector<std::string>> rows;
    // The server's or libpq's reason for the first failure.
    std::string error;
};

// Runs `sql` with `parameters` as $1, $2...; without parameters the text may hold several
// statements, run one after another.
Reply Run(pg_conn* conn, const char* sql, const std::vector<std::string>& parameters = {});

// The first line of a libpq message, without its line end.
std::string FirstLine(const char* message);

}  // namespace orla::line
