// A station's connection to the line's database, made as libpq makes it but watched through its
// TLS handshake, so that a certificate that does not verify is told apart from a server that is
// away, and a connection over the network in the clear is named.
#pragma once

#include <chrono>
#include <string>

struct pg_conn;

namespace orla::line {

struct TlsRefusal {
    // TLS could not be set up with this server: a certificate that does not verify (the server
    // answered but cannot be trusted, or it does not trust this station), or a server without it.
    bool refused = false;
    // Which certificate and why, in place of libpq's message; or why nothing was connected.
    std::string why;
};

// PQconnectdbParams, with `within` for the whole attempt: a connection, good or bad, as
// PQconnectdbParams gives, its messages in libpq's verbose form (the server's SQLSTATE in them)
// while it is not made; a bad one that failed on TLS sets `refusal`. Nothing, with
// `refusal.why`, when the server did not answer in time or libpq has no memory for one.
pg_conn* ConnectWatched(const char* const* keys, const char* const* values,
                        std::chrono::milliseconds within, TlsRefusal& refusal);

// "the record's connection to HOST is not encrypted: ..." for a good connection over TCP without
// TLS; empty for one with TLS, or over a Unix-domain socket, which never leaves the machine.
std::string PlainTextNotice(pg_conn* conn);

}  // namespace orla::line
