// The record over TLS against a private PostgreSQL server with ssl = on, with certificates the
// test makes with the openssl command (a CA, the server's for localhost, a station's, and a
// foreign CA's): an update recorded over verify-full by a station that logs in with its
// certificate and no password; a certificate that does not verify ends the station at start
// with 73 and names it, before any adapter; a connection over TCP without TLS is said; one to a
// host that had TLS before is refused as a downgrade.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "line_station.h"
#include "pg_server.h"
#include "process.h"
#include "sample_image.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using line::DatabaseMemory;
using test::Station;
using namespace std::chrono_literals;

constexpr char kNotEncrypted[] = "not encrypted";
// The server sends its chain up to its CA, which a station that trusts another CA finds
// self-signed; when the server's answer came before the handshake could be watched, libpq's own
// words say it.
constexpr char kChainFromAnotherCa[] =
    "the certificate /CN=Orla test CA in the server's chain: self-signed certificate in "
    "certificate chain (checked against ";
constexpr char kLibpqVerifyFailed[] = "SSL error: certificate verify failed";

class LineTls : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test program's own temporary folder; a short path, as the server's socket in it
        // must be.
        folder = fs::path(::testing::TempDir()) / "tls";
        fs::remove_all(folder);
        fs::create_directories(folder / "spool");
        unsetenv("PGPASSWORD");
        ASSERT_TRUE(MakeCertificates());
        server = std::make_unique<test::PgServer>(folder / "server");
        ASSERT_EQ(server->Error(), "");
        for (const char* file : {"server.crt", "server.key", "ca.crt"}) {
            fs::copy_file(folder / file, folder / "server" / file);
            ASSERT_TRUE(server->GiveToServer(folder / "server" / file));
        }
        const std::string own = (folder / "server").string();
        // The station's role logs in only over TLS, with a certificate named as the role.
        ASSERT_TRUE(server->Restart({"ssl=on", "ssl_cert_file=" + own + "/server.crt",
                                     "ssl_key_file=" + own + "/server.key",
                                     "ssl_ca_file=" + own + "/ca.crt", "log_connections=on"},
                                    "hostssl line station1 127.0.0.1/32 cert\n"
                                    "host line station1 127.0.0.1/32 reject\n"))
            << server->Error();
        // The record made once by its owner, then the station's grants; without TLS, so that
        // the tests' sessions to 127.0.0.1 in the clear are no downgrade.
        Station owner(server->Url() + "?sslmode=disable", "owner", folder / "spool");
        std::string why;
        ASSERT_EQ(owner.memory.Open(why), DatabaseMemory::Start::Ready) << why;
        for (const char* sql :
             {"CREATE ROLE station1 LOGIN", "GRANT USAGE ON SCHEMA orla TO station1",
              "GRANT SELECT ON orla.schema_version, orla.today TO station1",
              "GRANT SELECT, INSERT ON orla.updates TO station1",
              "GRANT SELECT, INSERT, UPDATE, DELETE ON orla.claims TO station1"}) {
            ASSERT_EQ(server->Query(sql), "") << sql;
        }
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(folder);
    }

    std::string Path(const std::string& name) const { return (folder / name).string(); }

    // A test CA and the server's certificate for localhost signed by it, a station's certificate
    // for the role station1 signed by it, and a foreign CA with a station certificate of its own.
    bool MakeCertificates() {
        std::ofstream(folder / "server.ext") << "subjectAltName=DNS:localhost\n";
        const std::string in = "cd '" + folder.string() + "' && (";
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        const auto ca = [&](const std::string& name, const std::string& subject) {
            return "openssl req -x509 " + key + "-days 2 -subj '/CN=" + subject + "' -keyout " +
                   name + ".key -out " + name + ".crt && ";
        };
        const auto signedBy = [&](const std::string& name, const std::string& subject,
                                  const std::string& by, const std::string& extra) {
            return "openssl req " + key + "-subj '/CN=" + subject + "' -keyout " + name +
                   ".key -out " + name + ".csr && openssl x509 -req -in " + name + ".csr -CA " +
                   by + ".crt -CAkey " + by + ".key -CAcreateserial -days 2 " + extra + "-out " +
                   name + ".crt && chmod 600 " + name + ".key && ";
        };
        const std::string commands = in + ca("ca", "Orla test CA") + ca("other-ca", "Another CA") +
                                     signedBy("server", "localhost", "ca", "-extfile server.ext ") +
                                     signedBy("station1", "station1", "ca", "") +
                                     signedBy("foreign", "station1", "other-ca", "") +
                                     "true) >openssl.log 2>&1";
        return std::system(commands.c_str()) == 0;
    }

    // The station's connection: to localhost over TLS, the server's certificate checked against
    // `roots`, logging in with the station's certificate.
    std::string StationUrl(const std::string& roots, const std::string& own = "station1",
                           const std::string& host = "localhost") const {
        return "host=" + host + " port=" + std::to_string(server->Port()) +
               " dbname=line user=station1 sslmode=verify-full sslrootcert=" + Path(roots) +
               " sslcert=" + Path(own + ".crt") + " sslkey=" + Path(own + ".key");
    }

    // orla-cli --record `url` on an adapter hearing one accessory; its exit status, stderr and
    // the simulator's summary.
    struct Run {
        int status;
        std::string err;
        std::string summary;
    };
    Run RunStation(const std::string& url) {
        const auto bytes = test::SampleImage(100);
        std::ofstream(Path("app.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
        fs::create_directories(folder / "run");
        test::SimProcess sim(ORLA_SIM_PATH, {"--scan-time", "1", "--summary", Path("summary"),
                                             "--device", "address=A0:B1:C2:D3:E4:F5"});
        test::Child cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware",
                                       Path("app.bin"), "--record", url, "--station", "line1-pc1"},
                                      Path("stderr"));
        test::ReadAll(cli.out);
        std::fclose(cli.out);
        const int status = test::Wait(cli.pid);
        sim.Stop();
        return {status, test::FileText(Path("stderr")), test::FileText(Path("summary"))};
    }

    fs::path folder;
    std::unique_ptr<test::PgServer> server;
};

TEST_F(LineTls, ACertificateAndNoPasswordRecordsOverVerifyFull) {
    const Run run = RunStation(StationUrl("ca.crt"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(kNotEncrypted), std::string::npos) << run.err;
    EXPECT_EQ(server->Query("SELECT station, address, outcome FROM orla.updates"),
              "line1-pc1|A0:B1:C2:D3:E4:F5|success\n");
    const std::string log = server->Log();
    EXPECT_NE(log.find("identity=\"CN=station1\" method=cert"), std::string::npos) << log;
    EXPECT_NE(
        log.find("user=station1 database=line application_name=orla-cli line1-pc1 SSL enabled"),
        std::string::npos)
        << log;
}

TEST_F(LineTls, AnUntrustedServerEndsTheStationWith73BeforeAnyPort) {
    const Run run = RunStation(StationUrl("other-ca.crt"));
    EXPECT_EQ(run.status, 73) << run.err;
    EXPECT_NE(run.summary.find("commands: 0"), std::string::npos) << run.summary;
    EXPECT_NE(run.err.find("orla-cli: the record's database refused the station: "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.err.find(kChainFromAnotherCa) != std::string::npos ||
                run.err.find(kLibpqVerifyFailed) != std::string::npos)
        << run.err;
    EXPECT_EQ(server->Query("SELECT count(*) FROM orla.updates"), "0\n");
}

TEST_F(LineTls, CertificatesThatDoNotVerifyAreRefusalsNamingThem) {
    const struct {
        const char* what;
        std::string url;
        std::string why;
        std::string orWhy;
    } cases[] = {
        {"the server's certificate from another CA", StationUrl("other-ca.crt"),
         kChainFromAnotherCa + Path("other-ca.crt") + ")", kLibpqVerifyFailed},
        {"the server's certificate for another name", StationUrl("ca.crt", "station1", "127.0.0.1"),
         "server certificate for \"localhost\" (and 1 other name) does not match host name "
         "\"127.0.0.1\"",
         ""},
        {"no root certificate file", StationUrl("missing.crt"),
         "root certificate file \"" + Path("missing.crt") + "\" does not exist", ""},
        {"the station's certificate from another CA", StationUrl("ca.crt", "foreign"),
         "the server ended the TLS handshake: unknown CA (this station's certificate is " +
             Path("foreign.crt") + ")",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Station station(c.url, "line1-pc1", folder / "spool");
        std::string why;
        EXPECT_EQ(station.memory.Open(why), DatabaseMemory::Start::Refused) << why;
        EXPECT_TRUE(why.find(c.why) != std::string::npos ||
                    (!c.orWhy.empty() && why.find(c.orWhy) != std::string::npos))
            << why;
    }
}

TEST_F(LineTls, AConnectionOverTcpWithoutTlsIsSaidOnceAtStart) {
    const std::string port = std::to_string(server->Port());
    const struct {
        const char* what;
        std::string url;
        std::string said;
    } cases[] = {
        {"TCP without TLS", server->Url() + "?sslmode=disable",
         "orla-cli: the record's connection to 127.0.0.1 is not encrypted"},
        {"TCP with TLS", StationUrl("ca.crt"), ""},
        {"a Unix-domain socket",
         "host=" + Path("server") + " port=" + port + " dbname=line user=orla", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Station station(c.url, "line1-pc1", folder / "spool");
        std::string why;
        ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Ready) << why;
        const std::string said = station.Said();
        if (c.said.empty()) {
            EXPECT_EQ(said.find(kNotEncrypted), std::string::npos) << said;
        } else {
            EXPECT_TRUE(said.starts_with(c.said)) << said;
            EXPECT_EQ(said.find(kNotEncrypted), said.rfind(kNotEncrypted)) << said;
        }
    }
}

TEST_F(LineTls, APlainSessionToAHostThatHadTlsIsRefusedAsADowngrade) {
    const std::string downgrade = "127.0.0.1 port " + std::to_string(server->Port()) +
                                  " gave an encrypted connection before and this one could not "
                                  "have TLS (";
    Station first(server->Url() + "?sslmode=prefer", "line1-pc1", folder / "spool");
    std::string why;
    ASSERT_EQ(first.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(first.Said().find(kNotEncrypted), std::string::npos) << first.Said();
    // A refusal over TLS for another cause is no downgrade.
    Station wrong(server->Url("wrong-pw") + "?sslmode=prefer", "line1-pc3", folder / "spool");
    EXPECT_EQ(wrong.memory.Open(why), DatabaseMemory::Start::Refused);
    EXPECT_NE(why.find("password authentication failed"), std::string::npos) << why;
    EXPECT_EQ(why.find("downgrade"), std::string::npos) << why;

    // The same host without TLS, as a machine in between would offer it: the station's session
    // is not taken back in the clear, and says why.
    ASSERT_TRUE(server->Restart({})) << server->Error();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return first.Said().find(
                       "orla-cli: the record's database refused this station a session: " +
                       downgrade) != std::string::npos;
        },
        20s))
        << first.Said();
    EXPECT_EQ(first.Said().find(kNotEncrypted), std::string::npos) << first.Said();
    for (const char* mode : {"prefer", "allow", "disable"}) {
        SCOPED_TRACE(mode);
        Station later(server->Url() + "?sslmode=" + mode, "line1-pc2", folder / "spool");
        EXPECT_EQ(later.memory.Open(why), DatabaseMemory::Start::Refused) << later.Said();
        EXPECT_TRUE(why.starts_with(downgrade)) << why;
        EXPECT_TRUE(
            why.ends_with("refused as a downgrade, which a machine in the middle makes to "
                          "read what crosses the network"))
            << why;
    }
}

}  // namespace
}  // namespace orla
