// One statement to the line's database, with every value a parameter and the wait for its answer
// bounded, so that a server or network that is gone never holds a station up for long.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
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
    // The server's SQLSTATE for that failure; empty when the server sent none.
    std::string sqlstate;
};

// What an answer means to the line: done; refused, when the server answered and said no to
// this station or row (asking again will not change it soon); or away, when there was no
// answer, or one of a server that cannot serve now.
enum class Verdict { Done, Refused, Away };

// Told by the SQLSTATE alone, never by the server's words, which follow its lc_messages.
Verdict Judged(const Reply& reply);
// Whether a SQLSTATE the server sent is of a trouble that passes (no connection slot, a
// shutdown, a statement or lock timeout, a resource short) rather than a refusal.
bool PassingTrouble(std::string_view sqlstate);

// Runs `sql` with `parameters` as $1, $2...; without parameters the text may hold several
// statements, run one after another.
Reply Run(pg_conn* conn, const char* sql, const std::vector<std::string>& parameters = {});

// The first line of a libpq message, without its line end.
std::string FirstLine(const char* message);

}  // namespace orla::line
