/*
 * Sends SQL over an open libpq session, waits for the answer against one deadline, and sorts the
 * outcome into done, refused or away. Run gathers the rows and the first failure into a Reply, and
 * Judged decides from that Reply's flags and SQLSTATE. A Reply that Run gives up on early keeps ok
 * and answered false, so it is judged away.
 */
#include "line/database_call.h"

#include <libpq-fe.h>

#include <algorithm>

#include "line/database_platform.h"

namespace orla::line {
namespace {

// SQLSTATE classes of a server that cannot serve now: connection exception, transaction
// rollback (serialisation, deadlock), insufficient resources (too many connections, disk
// full), operator intervention (statement timeout, shutdown, "cannot connect now") and system
// error; and lock not available (lock_timeout).
constexpr std::string_view kPassingClasses[] = {"08", "40", "53", "57", "58"};
constexpr std::string_view kPassingStates[] = {"55P03"};

}  // namespace

bool PassingTrouble(std::string_view sqlstate) {
    // 57014 passes by its class 57, and 55P03 by the whole code, since class 55 is not listed;
    // 23505 matches neither and counts as a refusal.
    return std::ranges::find(kPassingStates, sqlstate) != std::end(kPassingStates) ||
           std::ranges::find(kPassingClasses, sqlstate.substr(0, 2)) != std::end(kPassingClasses);
}

Verdict Judged(const Reply& reply) {
    if (reply.ok) return Verdict::Done;
    // A failure without a SQLSTATE did not come from the server, so it counts as away even when
    // the connection still stands.
    if (!reply.answered || reply.sqlstate.empty() || PassingTrouble(reply.sqlstate))
        return Verdict::Away;
    return Verdict::Refused;
}

std::string FirstLine(const char* message) {
    std::string text = message != nullptr ? message : "";
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? "no reason given" : text;
}

Reply Run(pg_conn* conn, const char* sql, const std::vector<std::string>& parameters) {
    Reply reply;
    std::vector<const char*> values;
    for (const auto& value : parameters)
        values.push_back(value.c_str());
    const int sent = parameters.empty()
                         ? PQsendQuery(conn, sql)
                         : PQsendQueryParams(conn, sql, static_cast<int>(values.size()), nullptr,
                                             values.data(), nullptr, nullptr, 0);
    if (sent == 0) {
        reply.error = FirstLine(PQerrorMessage(conn));
        return reply;
    }
    // Set once for the whole call, so several statements share the one wait.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
    bool failed = false;
    for (;;) {
        while (PQisBusy(conn) != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                reply.error = "no answer within " + std::to_string(kAnswerWithin.count()) + " s";
                // The statement may still be running, so the session cannot take another one and
                // the caller has to give it up.
                return reply;
            }
            if (WaitReadable(PQsocket(conn), left) && PQconsumeInput(conn) == 0) {
                reply.error = FirstLine(PQerrorMessage(conn));
                return reply;
            }
        }
        PGresult* result = PQgetResult(conn);
        // Null ends the results; libpq takes no new statement on the session until it has been
        // read.
        if (result == nullptr) break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK) {
            reply.rows.clear();
            for (int row = 0; row < PQntuples(result); ++row) {
                std::vector<std::string> fields;
                for (int field = 0; field < PQnfields(result); ++field) {
                    // An SQL NULL arrives here as an empty string.
                    fields.emplace_back(PQgetvalue(result, row, field));
                }
                reply.rows.push_back(std::move(fields));
            }
        } else if (status != PGRES_COMMAND_OK && !failed) {
            // Results after the first failure leave error and sqlstate as they are.
            failed = true;
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            reply.error = FirstLine(primary != nullptr ? primary : PQresultErrorMessage(result));
            const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            if (sqlstate != nullptr) reply.sqlstate = sqlstate;
        }
        PQclear(result);
    }
    reply.ok = !failed;
    reply.answered = PQstatus(conn) == CONNECTION_OK;
    return reply;
}

}  // namespace orla::line
