#include "line/record_tls.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <set>
#include <string_view>

#include "line/database_call.h"
#include "line/database_platform.h"

namespace orla::line {
namespace {

// libpq's port where a connection gives none.
constexpr char kDefaultPort[] = "5432";

// What the handshake showed, kept on the TLS session while libpq makes the connection.
struct Seen {
    // Which certificate did not verify against the root certificates, and why.
    std::string unverified;
    // The server ended the handshake with a fatal alert, this station's certificate being the
    // usual cause.
    std::string serverAlert;
    bool handshakeDone = false;
};

int SeenIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A connection setting as libpq holds it; empty when it is not set.
std::string Setting(pg_conn* conn, std::string_view key) {
    std::string value;
    PQconninfoOption* options = PQconninfo(conn);
    for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        if (key == option->keyword && option->val != nullptr) value = option->val;
    }
    PQconninfoFree(options);
    return value;
}

// libpq's own check of the chain only passes OpenSSL's verdict on; this one notes the first
// certificate that failed and passes the verdict on the same way.
int NoteVerdict(int ok, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* seen = ssl != nullptr ? static_cast<Seen*>(SSL_get_ex_data(ssl, SeenIndex())) : nullptr;
    if (ok == 0 && seen != nullptr && seen->unverified.empty() &&
        (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0) {
        const int depth = X509_STORE_CTX_get_error_depth(store);
        char subject[256] = "?";
        if (X509* certificate = X509_STORE_CTX_get_current_cert(store); certificate != nullptr)
            X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
        seen->unverified =
            (depth == 0 ? "the server's certificate " + std::string(subject)
                        : "the certificate " + std::string(subject) + " in the server's chain") +
            ": " + X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return ok;
}

void NoteEvent(const SSL* ssl, int where, int value) {
    auto* seen = static_cast<Seen*>(SSL_get_ex_data(ssl, SeenIndex()));
    if (seen == nullptr) return;
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0) seen->handshakeDone = true;
    if ((where & SSL_CB_READ_ALERT) != 0 && (value >> 8) == SSL3_AL_FATAL &&
        seen->serverAlert.empty()) {
        seen->serverAlert = SSL_alert_desc_string_long(value);
    }
}

void Watch(SSL* ssl, Seen* seen) {
    SSL_set_ex_data(ssl, SeenIndex(), seen);
    SSL_set_verify(ssl, SSL_get_verify_mode(ssl), NoteVerdict);
    SSL_set_info_callback(ssl, NoteEvent);
}

void Unwatch(SSL* ssl) {
    SSL_set_info_callback(ssl, nullptr);
    SSL_set_ex_data(ssl, SeenIndex(), nullptr);
}

// Why a connection that failed on TLS failed, naming the certificate and the file it was
// checked against; empty when it did not fail on a certificate.
std::string Refusal(pg_conn* conn, const Seen& seen, bool inHandshake, bool watched) {
    if (!seen.unverified.empty()) {
        const std::string roots = Setting(conn, "sslrootcert");
        return seen.unverified + " (checked against " +
               (roots.empty() ? std::string("the default root certificates") : roots) + ")";
    }
    if (!seen.serverAlert.empty()) {
        const std::string own = Setting(conn, "sslcert");
        return "the server ended the TLS handshake: " + seen.serverAlert +
               (own.empty() ? " (this station gave no certificate, sslcert)"
                            : " (this station's certificate is " + own + ")");
    }
    // libpq's own checks before and after the exchange (its files, the server's name against
    // its certificate, a server without TLS) name what failed themselves.
    if (inHandshake && (seen.handshakeDone || !watched)) return FirstLine(PQerrorMessage(conn));
    return {};
}

}  // namespace

pg_conn* ConnectWatched(const char* const* keys, const char* const* values,
                        std::chrono::milliseconds within, TlsRefusal& refusal) {
    refusal = {};
    pg_conn* conn = PQconnectStartParams(keys, values, 1);
    if (conn == nullptr) refusal.why = "libpq has no memory for a connection";
    if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) return conn;
    // libpq keeps the server's answer to a connection only in its message; the verbose form
    // puts the SQLSTATE there.
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    const auto deadline = std::chrono::steady_clock::now() + within;
    Seen seen;
    SSL* watched = nullptr;
    bool everWatched = false;
    bool inHandshake = false;
    // As libpq asks: the first wait is for the socket to take the start of the connection.
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (polled == PGRES_POLLING_READING || polled == PGRES_POLLING_WRITING) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const bool ready = left.count() > 0 &&
                           (polled == PGRES_POLLING_READING ? WaitReadable(PQsocket(conn), left)
                                                            : WaitWritable(PQsocket(conn), left));
        if (!ready && std::chrono::steady_clock::now() >= deadline) {
            if (watched != nullptr) Unwatch(watched);
            refusal.why = "no answer from " + std::string(PQhost(conn)) + " port " + PQport(conn) +
                          " within " +
                          std::to_string(std::chrono::ceil<std::chrono::seconds>(within).count()) +
                          " s";
            PQfinish(conn);
            return nullptr;
        }
        inHandshake = PQstatus(conn) == CONNECTION_SSL_STARTUP;
        polled = PQconnectPoll(conn);
        // The handshake's first message is out: the server's certificate is most likely still
        // to come. When it came at once, libpq's own words name the failure.
        auto* ssl = static_cast<SSL*>(PQsslStruct(conn, "OpenSSL"));
        if (ssl != nullptr && ssl != watched) {
            Watch(ssl, &seen);
            watched = ssl;
            everWatched = true;
        }
        if (ssl == nullptr) watched = nullptr;
    }
    if (polled == PGRES_POLLING_OK) {
        if (watched != nullptr) Unwatch(watched);
        PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
        return conn;
    }
    refusal.why = Refusal(conn, seen, inHandshake, everWatched);
    refusal.refused = !refusal.why.empty();
    return conn;
}

std::string PlainTextNotice(pg_conn* conn, const std::string& exposed) {
    // Over a Unix-domain socket libpq has no server address.
    if (PQsslInUse(conn) != 0 || std::string_view(PQhostaddr(conn)).empty()) return {};
    return "the record's connection to " + std::string(PQhost(conn)) +
           " is not encrypted: " + exposed +
           " cross the network in the clear; require TLS with sslmode=verify-full and "
           "sslrootcert";
}

namespace {

// The hosts that gave this process a connection with TLS, as "host port".
std::mutex hadTlsMutex;
std::set<std::string> hadTls;

// A host as PQhost and PQport name it: its name, or its address where it has none; libpq's
// default port where none is given.
std::string HostKey(const HostEntry& host) {
    return (host.host.empty() ? host.hostaddr : host.host) + " port " +
           (host.port.empty() ? std::string(kDefaultPort) : host.port);
}

}  // namespace

void NoteTls(pg_conn* conn) {
    if (PQsslInUse(conn) == 0) return;
    const std::lock_guard lock(hadTlsMutex);
    hadTls.insert(HostKey({PQhost(conn), "", PQport(conn)}));
}

bool HadTls(const HostEntry& host) {
    const std::lock_guard lock(hadTlsMutex);
    return hadTls.contains(HostKey(host));
}

std::string DowngradeRefusal(const HostEntry& host, const std::string& why) {
    return HostKey(host) +
           " gave an encrypted connection before and this one could not have TLS (" + why +
           "): refused as a downgrade, which a machine in the middle makes to read what "
           "crosses the network";
}

}  // namespace orla::line
