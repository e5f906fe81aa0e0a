// orla-cli --record against a private PostgreSQL server and orla-sim: stations on machines of
// their own (each orla-cli has a lock folder of its own) sharing the accessories in range, also
// through a pooler in transaction mode, a station killed or frozen mid-update, the server stopped
// mid-session and started again, and a server that refuses the station. Each run sends a small
// image, so that it takes about 10 s.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line/record_schema.h"
#include "pg_server.h"
#include "pgbouncer.h"
#include "process.h"
#include "sample_image.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SimProcess;
using test::WaitUntil;

const std::vector<std::string> kAccessories = {"A0:B1:C2:D3:E4:F5", "A0:B1:C2:D3:E4:F6",
                                               "A0:B1:C2:D3:E4:F7"};
constexpr char kLinked[] = "    Device establish request success\n";

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class LineRecord : public ::testing::Test {
  protected:
    // One station: its adapter, and its orla-cli on a machine of its own.
    struct Station {
        std::unique_ptr<SimProcess> sim;
        test::Child cli;
        std::string err;
        std::string summary;
    };

    void SetUp() override {
        // The test program's own temporary folder; a short path, as the server's socket in it
        // must be.
        folder = fs::path(::testing::TempDir()) / "record";
        fs::remove_all(folder);
        fs::create_directories(folder);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        const auto bytes = test::SampleImage(100);
        std::ofstream(Path("app.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        server = std::make_unique<test::PgServer>(folder / "server");
        ASSERT_EQ(server->Error(), "");
    }
    void TearDown() override {
        for (auto& station : stations)
            End(station, SIGKILL);
        server.reset();
        fs::remove_all(folder);
    }

    std::string Path(const std::string& name) const { return (folder / name).string(); }

    // An adapter that hears `accessories`, and an orla-cli --repeat --record on it named `name`.
    Station& Run(const std::string& name, const std::vector<std::string>& accessories,
                 const std::string& url) {
        const std::string n = std::to_string(stations.size());
        Station& station = stations.emplace_back();
        station.summary = Path("summary" + n + ".txt");
        station.err = Path("station" + n + ".stderr");
        std::vector<std::string> bench{"--scan-time", "1", "--summary", station.summary};
        for (const auto& address : accessories) {
            bench.push_back("--device");
            bench.push_back("address=" + address);
        }
        station.sim = std::make_unique<SimProcess>(ORLA_SIM_PATH, bench);
        // A machine of its own: its own lock folder.
        fs::create_directories(folder / ("run" + n));
        setenv("XDG_RUNTIME_DIR", (folder / ("run" + n)).c_str(), 1);
        station.cli =
            test::Start({ORLA_CLI_PATH, "--port", station.sim->Port(), "--repeat", "--firmware",
                         Path("app.bin"), "--record", url, "--station", name},
                        station.err);
        return station;
    }

    // Ends the station's orla-cli with `signal`; its exit status.
    static int End(Station& station, int signal) {
        if (station.cli.pid <= 0) return -1000;
        kill(station.cli.pid, signal);
        test::ReadAll(station.cli.out);
        std::fclose(station.cli.out);
        const int status = test::Wait(station.cli.pid);
        station.cli = {};
        return status;
    }

    // Makes the record as a first station would, before the stations start.
    bool MakeRecord() {
        const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(server->Url().c_str()),
                                                                &PQfinish);
        std::string why;
        bool refused = false;
        line::RecordState found;
        return PQstatus(conn.get()) == CONNECTION_OK &&
               line::PrepareRecord(conn.get(), line::ReleaseSteps(), found, why, refused) ==
                   line::RecordUse::Ready;
    }

    // The rows of orla.updates: station, address and outcome, in the order they were taken.
    std::string Rows() {
        return server->Query("SELECT station, address, outcome FROM orla.updates ORDER BY time");
    }
    bool RowsReach(std::size_t count, std::chrono::seconds within) {
        return WaitUntil([&] { return Count(Rows(), "\n") >= count; }, within);
    }

    fs::path folder;
    std::unique_ptr<test::PgServer> server;
    std::vector<Station> stations;
};

// Through a pooler in transaction mode with one server session for the two stations, each
// statement of a station may run in the session the other used last.
TEST_F(LineRecord, TwoStationsThroughAPoolerSeeingTheSameAccessoriesUpdateEachOnce) {
    test::PgBouncer pooler(folder / "pooler", *server, 1);
    ASSERT_EQ(pooler.Error(), "");
    ASSERT_TRUE(MakeRecord());
    // A name with quotes and a semicolon is stored as it is given.
    const std::string hostile = "pc'2\"; DELETE FROM orla.updates; --";
    stations.reserve(2);
    Station& first = Run("line1-pc1", kAccessories, pooler.Url());
    Station& second = Run(hostile, kAccessories, pooler.Url());
    ASSERT_TRUE(RowsReach(kAccessories.size(), 60s)) << Rows();
    // One more scan each, to show nothing is taken twice.
    std::this_thread::sleep_for(12s);
    EXPECT_EQ(End(first, SIGINT), 0) << test::FileText(first.err);
    EXPECT_EQ(End(second, SIGINT), 0) << test::FileText(second.err);

    first.sim->Stop();
    second.sim->Stop();
    const std::string rows = Rows();
    const std::string summaries = test::FileText(first.summary) + test::FileText(second.summary);
    EXPECT_EQ(Count(rows, "\n"), kAccessories.size()) << rows;
    for (const auto& address : kAccessories) {
        SCOPED_TRACE(address);
        EXPECT_EQ(Count(rows, "|" + address + "|success\n"), 1u) << rows;
        EXPECT_EQ(Count(summaries, "accessory " + address + ": transfers 1, finishes 1"), 1u)
            << summaries;
    }
    EXPECT_EQ(Count(rows, "line1-pc1|") + Count(rows, hostile + "|"), kAccessories.size());
    const std::string err = test::FileText(first.err) + test::FileText(second.err);
    EXPECT_TRUE(Count(err, ": already updated by station ") > 0) << err;
    EXPECT_EQ(Count(err, "the record's database is away"), 0u) << err;
}

TEST_F(LineRecord, AStationNamesItsConnectionAndPublishesItsProgressToItsClaim) {
    // The name is the user's text: it reaches the server as a value of its own.
    const std::string name = "pc1' application_name=x";
    // Long enough to be seen under way.
    constexpr std::size_t kBlocks = 400;
    const auto bytes = test::SampleImage(kBlocks * 16);
    std::ofstream(Path("app.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Station& station = Run(name, {kAccessories[0]}, server->Url());
    std::string claim;
    EXPECT_TRUE(WaitUntil(
        [&] {
            claim = server->Query(
                "SELECT station, address, adapter, blocks > 0, of_blocks FROM orla.claims "
                "WHERE blocks IS NOT NULL");
            return !claim.empty() && !claim.starts_with("ERROR");
        },
        30s))
        << test::FileText(station.err);
    EXPECT_EQ(claim, name + "|" + kAccessories[0] + "|" + station.sim->Port() + "|t|" +
                         std::to_string(kBlocks) + "\n")
        << claim;
    EXPECT_EQ(server->Query("SELECT application_name FROM pg_stat_activity "
                            "WHERE application_name LIKE 'orla-cli%'"),
              "orla-cli " + name + "\n");
    EXPECT_EQ(End(station, SIGINT), 0) << test::FileText(station.err);
}

TEST_F(LineRecord, AStationKilledMidUpdateFreesItsAccessoryForAnother) {
    stations.reserve(2);
    Station& killed = Run("line1-pc1", {kAccessories[0]}, server->Url());
    // Linked: the accessory is being updated by the first station.
    bool linked = false;
    for (std::string line; !linked && !(line = test::ReadLine(killed.cli.out)).empty();) {
        linked = line == kLinked;
    }
    ASSERT_TRUE(linked) << test::FileText(killed.err);
    Station& other = Run("line1-pc2", {kAccessories[0]}, server->Url());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Count(test::FileText(other.err), "passed over RV-KT9 " + kAccessories[0] +
                                                        ": station line1-pc1 is updating it") == 1;
        },
        20s))
        << test::FileText(other.err);
    EXPECT_EQ(End(killed, SIGKILL), -SIGKILL);
    ASSERT_TRUE(RowsReach(1, 60s)) << test::FileText(other.err);
    EXPECT_EQ(End(other, SIGINT), 0) << test::FileText(other.err);
    EXPECT_EQ(Rows(), "line1-pc2|" + kAccessories[0] + "|success\n");
}

// A station frozen mid-update (a PC that hangs) holds its accessory only while its lease lasts;
// another takes it then and updates it. Thawed, the first stops, writes a failure, never a
// success, and names the station that took it.
TEST_F(LineRecord, AStationFrozenMidUpdateLosesItsAccessoryOnceItsLeaseEnds) {
    stations.reserve(2);
    Station& frozen = Run("line1-pc1", {kAccessories[0]}, server->Url());
    bool linked = false;
    for (std::string line; !linked && !(line = test::ReadLine(frozen.cli.out)).empty();) {
        linked = line == kLinked;
    }
    ASSERT_TRUE(linked) << test::FileText(frozen.err);
    ASSERT_EQ(kill(frozen.cli.pid, SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    Station& other = Run("line1-pc2", {kAccessories[0]}, server->Url());
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Count(test::FileText(other.err), "passed over RV-KT9 " + kAccessories[0] +
                                                        ": station line1-pc1 is updating it") == 1;
        },
        20s))
        << test::FileText(other.err);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return server->Query("SELECT station FROM orla.claims") == "line1-pc2\n" ||
                   Count(Rows(), "\n") > 0;
        },
        55s))
        << test::FileText(other.err);
    // Within the lease's length of the last renewal, which came before the freeze, and the
    // other station's next run: a run that found nothing new is followed by the next 10 s on.
    EXPECT_LE(std::chrono::steady_clock::now() - stopped, 30s + 12s);
    ASSERT_TRUE(RowsReach(1, 30s)) << test::FileText(other.err);

    ASSERT_EQ(kill(frozen.cli.pid, SIGCONT), 0);
    EXPECT_TRUE(RowsReach(2, 20s)) << test::FileText(frozen.err);
    EXPECT_EQ(End(frozen, SIGINT), 1) << test::FileText(frozen.err);
    EXPECT_EQ(End(other, SIGINT), 0) << test::FileText(other.err);
    EXPECT_EQ(Rows(), "line1-pc1|" + kAccessories[0] + "|fail\nline1-pc2|" + kAccessories[0] +
                          "|success\n");
    const std::string err = test::FileText(frozen.err);
    EXPECT_EQ(Count(err, "orla-cli: station line1-pc2 took the claim of " + kAccessories[0] +
                             " while this station was not renewing it"),
              1u)
        << err;
    frozen.sim->Stop();
    EXPECT_EQ(Count(test::FileText(frozen.summary), "finishes 0"), 1u)
        << test::FileText(frozen.summary);
    EXPECT_EQ(server->Query("SELECT count(*) FROM orla.claims"), "0\n");
}

TEST_F(LineRecord, AStationKilledInThePauseAfterTheFinishLeavesItsSuccessForEveryOther) {
    stations.reserve(2);
    Station& killed = Run("line1-pc1", {kAccessories[0]}, server->Url());
    bool verifying = false;
    for (std::string line; !verifying && !(line = test::ReadLine(killed.cli.out)).empty();) {
        verifying = line == "Verify......\n";
    }
    ASSERT_TRUE(verifying) << test::FileText(killed.err);
    // The row is there before the 5 s pause after the finish command; killed in that pause.
    EXPECT_TRUE(RowsReach(1, 3s)) << test::FileText(killed.err);
    EXPECT_EQ(End(killed, SIGKILL), -SIGKILL);
    // Another station, on a machine and in a home of its own, hears the same accessory.
    setenv("XDG_DATA_HOME", (folder / "data-pc2").c_str(), 1);
    Station& other = Run("line1-pc2", {kAccessories[0]}, server->Url());
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Count(test::FileText(other.err), "passed over RV-KT9 " + kAccessories[0] +
                                                        ": already updated by station line1-pc1") ==
                   1;
        },
        20s))
        << test::FileText(other.err);
    EXPECT_EQ(End(other, SIGINT), 0) << test::FileText(other.err);
    other.sim->Stop();
    EXPECT_EQ(Rows(), "line1-pc1|" + kAccessories[0] + "|success\n");
    EXPECT_EQ(Count(test::FileText(other.summary), "transfers 0, finishes 0"), 1u)
        << test::FileText(other.summary);
}

TEST_F(LineRecord, TheServerStoppedMidSessionGetsEveryRowOnceWhenItIsBack) {
    Station& station = Run("line1-pc1", kAccessories, server->Url());
    ASSERT_TRUE(RowsReach(1, 40s)) << test::FileText(station.err);
    ASSERT_TRUE(server->Stop()) << server->Error();
    // The others are updated while it is away, each row kept in the spool.
    ASSERT_TRUE(
        WaitUntil([&] { return Count(test::FileText(station.err), " success ") == 3; }, 60s))
        << test::FileText(station.err);
    ASSERT_TRUE(server->Start()) << server->Error();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Count(test::FileText(station.err),
                         "the record's database answers again; 2 rows from the spool sent") == 1;
        },
        30s))
        << test::FileText(station.err);
    EXPECT_EQ(End(station, SIGINT), 0) << test::FileText(station.err);
    const std::string rows = Rows();
    for (const auto& address : kAccessories)
        EXPECT_EQ(Count(rows, "line1-pc1|" + address + "|success\n"), 1u) << rows;
    EXPECT_EQ(Count(rows, "\n"), 3u) << rows;
    const std::string err = test::FileText(station.err);
    EXPECT_EQ(Count(err, "the record's database is away"), 1u) << err;
    EXPECT_EQ(Count(err, server->kPassword), 0u) << err;
}

TEST_F(LineRecord, AStationNamedInChineseKeepsItsRowWhileTheServerIsAwayAtStart) {
    // 64 characters of 3 bytes each: escaped into a file name, they would pass 255 bytes.
    std::string name;
    for (int i = 0; i < 64; ++i)
        name += i % 2 == 0 ? "\xE7\xBA\xBF" : "\xE7\xAB\x99";  // 线站
    ASSERT_TRUE(server->Stop()) << server->Error();
    Station& station = Run(name, {kAccessories[0]}, server->Url());
    ASSERT_TRUE(
        WaitUntil([&] { return Count(test::FileText(station.err), " success ") == 1; }, 60s))
        << test::FileText(station.err);
    ASSERT_TRUE(server->Start()) << server->Error();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Count(test::FileText(station.err),
                         "the record's database answers again; 1 rows from the spool sent") == 1;
        },
        30s))
        << test::FileText(station.err);
    EXPECT_EQ(End(station, SIGINT), 0) << test::FileText(station.err);
    EXPECT_EQ(server->Query("SELECT address, outcome FROM orla.updates WHERE station = $1", {name}),
              kAccessories[0] + "|success\n");
    EXPECT_EQ(Count(Rows(), "\n"), 1u) << Rows();
    EXPECT_EQ(Count(test::FileText(station.err), "cannot be kept"), 0u)
        << test::FileText(station.err);
}

TEST_F(LineRecord, ARefusedRowIsSaidOnceKeptAndNeverHoldsBackTheNext) {
    Station& station = Run("line1-pc1", kAccessories, server->Url());
    // The station makes the record before it looks for its adapter; an administrator's trigger
    // then refuses the rows of the first accessory, which is updated first.
    ASSERT_TRUE(WaitUntil(
        [&] { return server->Query("SELECT to_regclass('orla.updates') IS NOT NULL") == "t\n"; },
        20s));
    ASSERT_EQ(server->Query("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                            "IF NEW.address = '" +
                            kAccessories[0] +
                            "' THEN RAISE EXCEPTION 'accessory on hold for inspection'; END IF; "
                            "RETURN NEW; END $$"),
              "");
    ASSERT_EQ(server->Query("CREATE TRIGGER hold BEFORE INSERT ON orla.updates FOR EACH ROW "
                            "EXECUTE FUNCTION hold()"),
              "");
    const std::string refusal = "orla-cli: the record's database refused the row of " +
                                kAccessories[0] +
                                ": accessory on hold for inspection (SQLSTATE P0001); it is kept";
    // The next accessories' rows are stored while the first is still refused, and the refusal
    // is said once however often the row is offered again.
    ASSERT_TRUE(RowsReach(2, 60s)) << test::FileText(station.err);
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(Rows(), "line1-pc1|" + kAccessories[1] + "|success\nline1-pc1|" + kAccessories[2] +
                          "|success\n");
    EXPECT_EQ(Count(test::FileText(station.err), refusal), 1u) << test::FileText(station.err);

    ASSERT_EQ(server->Query("DROP TRIGGER hold ON orla.updates"), "");
    ASSERT_TRUE(RowsReach(3, 20s)) << test::FileText(station.err);
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(End(station, SIGINT), 0) << test::FileText(station.err);
    const std::string rows = Rows();
    EXPECT_EQ(Count(rows, "\n"), 3u) << rows;
    for (const auto& address : kAccessories)
        EXPECT_EQ(Count(rows, "line1-pc1|" + address + "|success\n"), 1u) << rows;
    const std::string err = test::FileText(station.err);
    EXPECT_EQ(Count(err, refusal), 1u) << err;
    EXPECT_EQ(Count(err, " rows from the spool "), 1u) << err;
    EXPECT_EQ(Count(err, "the record's database is away"), 0u) << err;
    EXPECT_EQ(Count(err, " rows wait in "), 0u) << err;
}

TEST_F(LineRecord, AWrongPasswordEndsWith73BeforeAnyPortInTheServersLanguage) {
    // The server's words follow its lc_messages: Italian calls FATAL "FATALE".
    ASSERT_TRUE(test::PgServer::MakeLocale(folder / "locales", "it_IT.UTF-8"));
    test::PgServer italian(folder / "italian", {"lc_messages=it_IT.UTF-8"}, folder / "locales");
    ASSERT_EQ(italian.Error(), "");
    const struct {
        const char* what;
        test::PgServer& server;
        std::string said;
    } cases[] = {
        {"English", *server, "FATAL:  password authentication failed for user \"orla\""},
        {"Italian", italian, "FATALE:  autenticazione con password fallita per l'utente \"orla\""},
    };
    stations.reserve(std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Station& station = Run("line1-pc1", kAccessories, c.server.Url("not-the-password"));
        // Ended, and not yet reaped: a station that took the refusal for an outage runs on.
        const auto ended = [&] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(station.cli.pid), &info,
                          WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == station.cli.pid;
        };
        EXPECT_TRUE(WaitUntil(ended, 30s)) << test::FileText(station.err);
        EXPECT_EQ(End(station, SIGKILL), 73);
        station.sim->Stop();
        EXPECT_EQ(Count(test::FileText(station.summary), "commands: 0"), 1u)
            << test::FileText(station.summary);
        const std::string err = test::FileText(station.err);
        EXPECT_TRUE(err.ends_with(
            "\norla-cli: the record's database refused the station: connection to server at "
            "\"127.0.0.1\", port " +
            std::to_string(c.server.Port()) + " failed: " + c.said + "\n"))
            << err;
    }
}

// The owner's --upgrade-record makes the record and says its version; a record that takes only
// newer stations ends a station with 73 before any port, and one raised while the station's
// database was away ends it once the update under way is done, with nothing new taken.
TEST_F(LineRecord, TheOwnersUpgradeSaysTheVersionAndAStationTooOldEndsWith73) {
    const auto upgrade = [&](const std::string& url, std::string& out) {
        const auto cli =
            test::Start({ORLA_CLI_PATH, "--record", url, "--upgrade-record"}, Path("owner.err"));
        out = test::ReadAll(cli.out);
        std::fclose(cli.out);
        return test::Wait(cli.pid);
    };
    std::string out;
    ASSERT_EQ(upgrade(server->Url(), out), 0) << test::FileText(Path("owner.err"));
    const std::string made = "record version after: " + std::to_string(line::kRecordVersion) +
                             " (stations that know version ";
    EXPECT_TRUE(out.starts_with("record version before: none\n" + made)) << out;
    ASSERT_EQ(upgrade(server->Url(), out), 0) << test::FileText(Path("owner.err"));
    const std::string state =
        out.substr(out.find('\n') + 1 + std::strlen("record version after: "));
    EXPECT_EQ(out, "record version before: " + state + "record version after: " + state);
    EXPECT_EQ(upgrade(server->Url("not-the-password"), out), 73);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Count(test::FileText(Path("owner.err")),
                    "orla-cli: cannot upgrade the record: connection to server at "
                    "\"127.0.0.1\", port " +
                        std::to_string(server->Port()) +
                        " failed: FATAL:  password authentication failed for user \"orla\"\n"),
              1u)
        << test::FileText(Path("owner.err"));

    // As the owner's upgrade by a later release leaves it.
    const std::string later = std::to_string(line::kRecordVersion + 2);
    const std::string tooOld = "the record in this database is of version " + later +
                               ", written only by stations that know version " + later +
                               " or newer; this orla-cli knows version " +
                               std::to_string(line::kRecordVersion) +
                               ": install a newer orla-cli on this station (orla-cli --version "
                               "shows the record version each knows)";
    const std::string raise =
        "UPDATE orla.schema_version SET version = " + later + ", oldest_station = " + later;
    std::string restore = server->Query(
        "SELECT format('UPDATE orla.schema_version SET version = %s, oldest_station = %s', "
        "version, oldest_station) FROM orla.schema_version");
    restore.pop_back();
    ASSERT_EQ(server->Query(raise), "");
    // Ended, and not yet reaped.
    const auto ended = [](const Station& station) {
        return WaitUntil(
            [&] {
                siginfo_t info{};
                return waitid(P_PID, static_cast<id_t>(station.cli.pid), &info,
                              WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == station.cli.pid;
            },
            60s);
    };
    stations.reserve(2);
    Station& refused = Run("line1-pc1", kAccessories, server->Url());
    EXPECT_TRUE(ended(refused)) << test::FileText(refused.err);
    EXPECT_EQ(End(refused, SIGKILL), 73);
    refused.sim->Stop();
    EXPECT_EQ(Count(test::FileText(refused.summary), "commands: 0"), 1u)
        << test::FileText(refused.summary);
    EXPECT_TRUE(test::FileText(refused.err).ends_with("\norla-cli: " + tooOld + "\n"))
        << test::FileText(refused.err);

    ASSERT_EQ(server->Query(restore), "");
    Station& station = Run("line1-pc2", kAccessories, server->Url());
    bool linked = false;
    for (std::string line; !linked && !(line = test::ReadLine(station.cli.out)).empty();)
        linked = line == kLinked;
    ASSERT_TRUE(linked) << test::FileText(station.err);
    ASSERT_EQ(server->Query(raise), "");
    ASSERT_EQ(server->Query("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                            "WHERE application_name = 'orla-cli line1-pc2'"),
              "1\n");
    EXPECT_TRUE(ended(station)) << test::FileText(station.err);
    EXPECT_EQ(End(station, SIGKILL), 73);
    station.sim->Stop();
    const std::string err = test::FileText(station.err);
    EXPECT_EQ(Count(err, "orla-cli: " + tooOld +
                             "; this station finishes the updates under way, takes no new "
                             "accessory, and ends\n"),
              1u)
        << err;
    EXPECT_EQ(Count(err, " success "), 1u) << err;
    EXPECT_EQ(Count(test::FileText(station.summary), "finishes 1"), 1u)
        << test::FileText(station.summary);
    EXPECT_EQ(Count(err, "1 rows wait in "), 1u) << err;
}
}  // namespace
}  // namespace orla
