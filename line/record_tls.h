// A station's connection to the line's database, made as libpq makes it but watched through its
// TLS handshake, so that a certificate that does not verify is told apart from a server that is
// away, a connection over the network in the clear is named, and a host that had TLS is not
// taken without it.
#pragma once

#include <chrono>
#include <string>

#include "line/host_lookup.h"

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

// "the record's connection to HOST is not encrypted: `exposed` cross the network in the clear;
// ..." for a good connection over TCP without TLS; empty for one with TLS, or over a
// Unix-domain socket, which never leaves the machine.
std::string PlainTextNotice(pg_conn* conn, const std::string& exposed);

// Remembers, for this process, the host and port of a good connection with TLS.
void NoteTls(pg_conn* conn);
// Whether `host` gave this process a connection with TLS before: one without it now would be
// a downgrade, as a machine between station and server makes it.
bool HadTls(const HostEntry& host);
// The refusal of a connection to `host` that could not have TLS, which it had before; `why` is
// libpq's reason.
std::string DowngradeRefusal(const HostEntry& host, const std::string& why);

}  // namespace orla::line
