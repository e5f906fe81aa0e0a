// The line's database side of orla-cli against a private PostgreSQL server: stations racing for
// the same accessories, each taken once and passed over with who has it, also by two adapters of
// one station; the record's rows stored as given; the database away and back, every row stored
// exactly once and the claims of the accessories being updated taken back; a spool held by a
// stopped orla-cli; a server that refuses the station and a connection string that cannot be
// used, told apart without repeating the password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "delay_proxy.h"
#include "line/host_lookup.h"
#include "line/locked_file.h"
#include "line/record_claims.h"
#include "line/record_owner.h"
#include "line/record_schema.h"
#include "line/record_spool.h"
#include "line_station.h"
#include "pg_server.h"
#include "process.h"
#include "update/device_address.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using line::DatabaseMemory;
using line::PassOver;
using line::UpdateRecord;
using test::kImageCrc;
using test::Station;
using test::StationOn;
using test::WaitUntil;

// One machine's side as two of its adapters meet it, first come first served; the first to ask
// for an accessory is held up until the other asks too, as a busy machine may hold it.
class RacedMachine : public line::MachineMemory {
  public:
    std::optional<line::PassOver> Claim(const hci::DeviceAddress& address) override {
        std::unique_lock lock(mutex);
        if (++asked[address] == 1) {
            otherAsked.wait_for(lock, 2s, [&] { return asked[address] > 1; });
        } else {
            otherAsked.notify_all();
        }
        if (!held.insert(address).second) {
            return line::PassOver{line::PassOver::Kind::HeldElsewhere, "held by the other adapter"};
        }
        return std::nullopt;
    }
    std::optional<std::string> Finish(const line::UpdateRecord& record) override {
        LetGo(*ParseAddress(record.address));
        return std::nullopt;
    }
    void LetGo(const hci::DeviceAddress& address) override {
        const std::lock_guard lock(mutex);
        held.erase(address);
    }

  private:
    std::mutex mutex;
    std::condition_variable otherAsked;
    std::map<hci::DeviceAddress, int> asked;
    std::set<hci::DeviceAddress> held;
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The test's server takes TCP without TLS: each station says so first, once.
constexpr char kNotEncrypted[] =
    "orla-cli: the record's connection to 127.0.0.1 is not encrypted: the station's password "
    "and every claim cross the network in the clear; require TLS with sslmode=verify-full and "
    "sslrootcert\n";

hci::DeviceAddress Accessory(int n) {
    return {static_cast<std::uint8_t>(n), 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};
}

line::UpdateRecord Row(int n, const std::string& outcome) {
    return {std::chrono::system_clock::now(),
            AddressText(Accessory(n)),
            kImageCrc,
            outcome,
            9.5,
            1,
            "/dev/ttyACM0",
            ""};
}

// A process that holds the lock of the spool at `path` until it is killed, as a stopped orla-cli
// would; -1 when it could not be started or could not lock it.
pid_t HoldLock(const std::string& path) {
    int locked[2];
    if (pipe(locked) != 0) return -1;
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(line::LockedFile::LockPath(path).c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(locked[1], "l", 1);
        pause();
        _exit(0);
    }
    close(locked[1]);
    char byte = 0;
    const bool holds = holder > 0 && read(locked[0], &byte, 1) == 1;
    close(locked[0]);
    if (holder > 0 && !holds) waitpid(holder, nullptr, 0);
    return holds ? holder : -1;
}

class LineDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test program's own temporary folder; a short path, as the server's socket in it
        // must be.
        folder = fs::path(::testing::TempDir()) / "db";
        fs::remove_all(folder);
        fs::create_directories(folder / "spool");
        server = std::make_unique<test::PgServer>(folder / "server");
        ASSERT_EQ(server->Error(), "");
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(folder);
    }

    fs::path folder;
    std::unique_ptr<test::PgServer> server;
};

TEST_F(LineDatabase, StationsRacingTakeEachAccessoryOnceAndSayWhoHasIt) {
    // Quotes, a semicolon and SQL of its own: stored as given, never run.
    const std::string hostile = "line1'; DROP TABLE orla.updates; --\"pc2\"";
    Station first(server->Url(), "line1-pc1", folder / "spool");
    Station second(server->Url(), hostile, folder / "spool");
    // Both make the record at once; one makes it, the other finds it made.
    std::string whyFirst, whySecond;
    auto opening = std::async(std::launch::async, [&] { return first.memory.Open(whyFirst); });
    ASSERT_EQ(second.memory.Open(whySecond), line::DatabaseMemory::Start::Ready) << whySecond;
    ASSERT_EQ(opening.get(), line::DatabaseMemory::Start::Ready) << whyFirst;

    constexpr int kAccessories = 16;
    std::map<int, Station*> winner;
    std::map<int, std::string> loserHeard;
    std::mutex mutex;
    const auto race = [&](Station& station) {
        for (int n = 0; n < kAccessories; ++n) {
            const auto passOver = station.memory.Claim(Accessory(n));
            const std::lock_guard lock(mutex);
            if (!passOver) {
                EXPECT_FALSE(winner.contains(n)) << "accessory " << n << " taken twice";
                winner[n] = &station;
            } else {
                EXPECT_EQ(passOver->kind, line::PassOver::Kind::HeldElsewhere);
                loserHeard[n] = passOver->why;
            }
        }
    };
    std::thread racer(race, std::ref(second));
    race(first);
    racer.join();
    ASSERT_EQ(winner.size(), static_cast<std::size_t>(kAccessories));
    for (const auto& [n, station] : winner) {
        const std::string name = station == &first ? "line1-pc1" : hostile;
        EXPECT_EQ(loserHeard[n], "station " + name + " is updating it") << n;
    }

    // Even accessories succeed, odd ones fail: the successes are done line-wide, the failures
    // free for the other station.
    std::map<Station*, int> rowsOf;
    for (const auto& [n, station] : winner) {
        EXPECT_EQ(station->memory.Finish(Row(n, n % 2 == 0 ? "success" : "fail")), std::nullopt);
        ++rowsOf[station];
    }
    for (const auto& [n, station] : winner) {
        Station& other = station == &first ? second : first;
        const std::string name = station == &first ? "line1-pc1" : hostile;
        const auto passOver = other.memory.Claim(Accessory(n));
        if (n % 2 == 0) {
            ASSERT_TRUE(passOver) << n;
            EXPECT_EQ(passOver->kind, line::PassOver::Kind::AlreadyUpdated);
            EXPECT_TRUE(passOver->why.starts_with("already updated by station " + name + " at 20"))
                << passOver->why;
        } else {
            EXPECT_EQ(passOver, std::nullopt) << n << ": " << passOver->why;
            other.memory.Finish(Row(n, "success"));
            ++rowsOf[&other];
        }
    }

    // The machine's refusal lets go of the database's claim at once.
    first.machine.refused.insert(AddressText(Accessory(40)));
    ASSERT_TRUE(first.memory.Claim(Accessory(40)));
    EXPECT_EQ(second.memory.Claim(Accessory(40)), std::nullopt);
    second.memory.Finish(Row(40, "interrupted"));
    ++rowsOf[&second];

    EXPECT_EQ(server->Query("SELECT count(*), count(DISTINCT id) FROM orla.updates"), "25|25\n");
    const std::string byStation = server->Query(
        "SELECT count(*) FROM orla.updates WHERE station = $1 AND adapter = "
        "'/dev/ttyACM0' AND image_crc16_arc = $2",
        {hostile, std::to_string(kImageCrc)});
    EXPECT_EQ(byStation, std::to_string(rowsOf[&second]) + "\n");
    EXPECT_EQ(
        server->Query("SELECT outcome, sum(rows) FROM orla.today GROUP BY outcome ORDER BY 1"),
        "fail|8\ninterrupted|1\nsuccess|16\n");
    EXPECT_EQ(first.Said() + second.Said(), std::string(kNotEncrypted) + kNotEncrypted);
}

TEST_F(LineDatabase, RowsKeptWhileTheDatabaseIsAwayAreStoredExactlyOnce) {
    const std::string url = server->Url();
    Station station(url, "line1-pc2", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);
    ASSERT_TRUE(server->Stop()) << server->Error();

    // Away mid-shift: the row of the accessory being updated, and those taken meanwhile, wait.
    EXPECT_EQ(station.memory.Finish(Row(1, "success")), std::nullopt);
    for (int n = 2; n <= 3; ++n) {
        ASSERT_EQ(station.memory.Claim(Accessory(n)), std::nullopt);
        EXPECT_EQ(station.memory.Finish(Row(n, n == 2 ? "success" : "fail")), std::nullopt);
    }
    // A station stopped while the database is away leaves its rows for its next run.
    {
        Station stopped(url, "line1-pc3", folder / "spool");
        EXPECT_EQ(stopped.memory.Open(why), line::DatabaseMemory::Start::Away);
        ASSERT_EQ(stopped.memory.Claim(Accessory(4)), std::nullopt);
        stopped.memory.Finish(Row(4, "success"));
        EXPECT_TRUE(stopped.memory.Figures().find("1 rows wait in") != std::string::npos)
            << stopped.memory.Figures();
    }
    ASSERT_TRUE(station.Said().starts_with(kNotEncrypted)) << station.Said();
    const std::string said = station.Said().substr(std::size(kNotEncrypted) - 1);
    EXPECT_EQ(said.find("orla-cli: the record's database is away ("), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once:\n" << said;
    EXPECT_EQ(said.find(server->kPassword), std::string::npos);

    ASSERT_TRUE(server->Start()) << server->Error();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return station.Said().find("answers again; 3 rows from the spool sent") !=
                   std::string::npos;
        },
        20s))
        << station.Said();
    // The claim of the accessory whose row waited is let go once the row is stored.
    EXPECT_EQ(server->Query("SELECT count(*) FROM orla.claims WHERE station = 'line1-pc2'"),
              "0\n");
    Station next(url, "line1-pc3", folder / "spool");
    ASSERT_EQ(next.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    EXPECT_TRUE(next.Said().find("1 rows from the spool ") != std::string::npos) << next.Said();

    EXPECT_EQ(server->Query("SELECT station, address, outcome FROM orla.updates ORDER BY time"),
              "line1-pc2|A0:B1:C2:D3:E4:01|success\nline1-pc2|A0:B1:C2:D3:E4:02|success\n"
              "line1-pc2|A0:B1:C2:D3:E4:03|fail\nline1-pc3|A0:B1:C2:D3:E4:04|success\n");
    // Sent again, as after a station that died while it sent them, the rows are stored once.
    line::RecordSpool spool((folder / "spool").string(), "line1-pc3");
    const line::RecordRow again{"6f1c1b6e-0d0b-4d6e-9a57-3f4c0e0b1a2d", "line1-pc3",
                                Row(5, "success")};
    ASSERT_TRUE(spool.Append(again, why) && spool.Append(again, why)) << why;
    Station once(url, "line1-pc3", folder / "spool");
    ASSERT_EQ(once.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    EXPECT_EQ(server->Query("SELECT count(*) FROM orla.updates WHERE id = $1", {again.id}), "1\n");
    EXPECT_EQ(fs::file_size(spool.Path()), 0u);
}

TEST_F(LineDatabase, TwoAdaptersOfOneStationAndAnotherStationTakeEachAccessoryOnce) {
    StationOn<RacedMachine> one(server->Url(), "line1-pc1", folder / "spool");
    Station other(server->Url(), "line1-pc2", folder / "spool");
    std::string why;
    ASSERT_EQ(one.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(other.memory.Open(why), DatabaseMemory::Start::Ready) << why;

    constexpr int kAccessories = 8;
    for (int n = 0; n < kAccessories; ++n) {
        SCOPED_TRACE("accessory " + std::to_string(n));
        // Both adapters of the first station hear it at once; the other station right after.
        auto firstAdapter =
            std::async(std::launch::async, [&] { return one.memory.Claim(Accessory(n)); });
        const auto secondAdapter = one.memory.Claim(Accessory(n));
        const auto firstGot = firstAdapter.get();
        ASSERT_NE(firstGot.has_value(), secondAdapter.has_value());
        const auto otherGot = other.memory.Claim(Accessory(n));
        ASSERT_TRUE(otherGot);
        EXPECT_EQ(otherGot->why, "station line1-pc1 is updating it");
        EXPECT_EQ(one.memory.Finish(Row(n, "success")), std::nullopt);
    }
    EXPECT_EQ(server->Query("SELECT count(*), count(DISTINCT address) FROM orla.updates"),
              std::to_string(kAccessories) + "|" + std::to_string(kAccessories) + "\n");
    EXPECT_EQ(one.Said() + other.Said(), std::string(kNotEncrypted) + kNotEncrypted);
}

// A lease outlives its session and ends only on the server's clock: a station whose session is
// cut keeps its accessories, renews them over its next session, and is told who took one whose
// lease ended (as after standing still for its length) before it renewed it; its row never
// lets go of the other's claim.
TEST_F(LineDatabase, ALeaseOutlivesItsSessionAndItsHolderIsToldWhoTookItOnceItEnded) {
    Station one(server->Url(), "line1-pc1", folder / "spool");
    Station other(server->Url(), "line1-pc2", folder / "spool");
    std::string why;
    ASSERT_EQ(one.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(other.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    std::mutex mutex;
    std::map<int, std::string> lostTo;
    for (int n = 1; n <= 2; ++n) {
        ASSERT_EQ(one.memory.Claim(Accessory(n)), std::nullopt);
        one.memory.WhenLost(Accessory(n), [&, n](const std::string& taker) {
            const std::lock_guard lock(mutex);
            lostTo[n] = taker;
        });
    }

    ASSERT_EQ(server->Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                            "WHERE application_name = 'orla-cli line1-pc1'"),
              "t\n");
    for (int n = 1; n <= 2; ++n) {
        const auto passOver = other.memory.Claim(Accessory(n));
        ASSERT_TRUE(passOver);
        EXPECT_EQ(passOver->why, "station line1-pc1 is updating it");
    }
    ASSERT_TRUE(
        WaitUntil([&] { return one.Said().find("answers again") != std::string::npos; }, 20s))
        << one.Said();
    const std::string said = one.Said();
    EXPECT_EQ(said.find("orla-cli: the record's database is away ("), std::strlen(kNotEncrypted))
        << said;
    // Each new session says it is in the clear, the one that came back too.
    EXPECT_EQ(Count(said, kNotEncrypted), 2u) << said;

    // Accessory 2's lease ends, as if its holder had stood still for its length.
    ASSERT_EQ(server->Query("UPDATE orla.claims SET lease_until = now() - interval '1 s' "
                            "WHERE address = $1",
                            {AddressText(Accessory(2))}),
              "");
    ASSERT_EQ(other.memory.Claim(Accessory(2)), std::nullopt);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::lock_guard lock(mutex);
            return lostTo.contains(2);
        },
        line::kRenewEvery + 5s))
        << one.Said();
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(lostTo, (std::map<int, std::string>{{2, "station line1-pc2"}}));
    }
    EXPECT_EQ(one.memory.LostTo(Accessory(2)), "station line1-pc2");
    EXPECT_EQ(one.memory.LostTo(Accessory(1)), std::nullopt);
    // Renewed over the new session: the lease lies a lease's length ahead.
    EXPECT_EQ(server->Query("SELECT station, lease_until > now() + interval '20 s' FROM "
                            "orla.claims ORDER BY address"),
              "line1-pc1|t\nline1-pc2|t\n");

    EXPECT_EQ(one.memory.Finish(Row(2, "fail")), std::nullopt);
    EXPECT_EQ(one.memory.Finish(Row(1, "success")), std::nullopt);
    EXPECT_EQ(server->Query("SELECT station, address FROM orla.claims"),
              "line1-pc2|" + AddressText(Accessory(2)) + "\n");
    const auto done = other.memory.Claim(Accessory(1));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, PassOver::Kind::AlreadyUpdated);
    EXPECT_EQ(other.memory.Finish(Row(2, "success")), std::nullopt);
    EXPECT_EQ(server->Query("SELECT count(*) FROM orla.claims"), "0\n");
}

// A grant revoked from the stations' role mid-shift: the renewal of a claim under way is refused,
// said at once with the server's SQLSTATE and never called an outage; a claim refused for the
// same reason is not said again; the update goes on under the machine's claim, and the claim is
// taken again, and that said, once the grant is back.
TEST_F(LineDatabase, AGrantRevokedMidShiftIsSaidWithItsSqlstateAndItsLiftingToo) {
    Station owner(server->Url(), "owner", folder / "spool");
    std::string why;
    ASSERT_EQ(owner.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    for (const char* grant : {"CREATE ROLE station LOGIN PASSWORD 'station-pw'",
                              "GRANT USAGE ON SCHEMA orla TO station",
                              "GRANT SELECT ON orla.schema_version, orla.today TO station",
                              "GRANT SELECT, INSERT ON orla.updates TO station",
                              "GRANT SELECT, INSERT, UPDATE, DELETE ON orla.claims TO station"}) {
        ASSERT_EQ(server->Query(grant), "") << grant;
    }
    Station station("host=127.0.0.1 port=" + std::to_string(server->Port()) +
                        " dbname=line user=station password=station-pw",
                    "line1-pc1", folder / "spool");
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);

    ASSERT_EQ(server->Query("REVOKE INSERT, UPDATE ON orla.claims FROM station"), "");
    const std::string refused =
        "orla-cli: the record's database refused this station's claims: permission denied for "
        "table claims (SQLSTATE 42501); updating on with this machine's locks alone";
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return station.Said().find(refused) != std::string::npos; }, 15s))
        << station.Said();
    EXPECT_LE(std::chrono::steady_clock::now() - began, line::kRenewEvery + 3s);
    EXPECT_EQ(station.memory.Claim(Accessory(2)), std::nullopt);

    ASSERT_EQ(server->Query("GRANT INSERT, UPDATE ON orla.claims TO station"), "");
    const std::string lifted =
        "orla-cli: the record's database takes this station's claims again: the refusal is "
        "lifted\n";
    ASSERT_TRUE(WaitUntil([&] { return station.Said().find(lifted) != std::string::npos; }, 15s))
        << station.Said();
    const std::string said = station.Said();
    EXPECT_EQ(Count(said, "refused this station's claims"), 1u) << said;
    EXPECT_EQ(Count(said, "still refuses"), 0u) << said;
    EXPECT_EQ(said.find("is away"), std::string::npos) << said;
    // Both accessories are held line-wide again.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return server->Query("SELECT count(*) FROM orla.claims WHERE station = 'line1-pc1'") ==
                   "2\n";
        },
        line::kRenewEvery + 5s));
    const auto passOver = owner.memory.Claim(Accessory(2));
    ASSERT_TRUE(passOver);
    EXPECT_EQ(passOver->why, "station line1-pc1 is updating it");
}

TEST_F(LineDatabase, ASpoolLockedByAStoppedOrlaCliHoldsUpOnlyItsOwnRowAndOnlyWithinItsBound) {
    Station station("postgresql://orla@127.0.0.1:1/line", "line1-pc1", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Away);
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);

    // Another orla-cli of the station, stopped (Ctrl-Z) while it held the spool's lock.
    const std::string spoolPath =
        line::RecordSpool((folder / "spool").string(), "line1-pc1").Path();
    const pid_t holder = HoldLock(spoolPath);
    ASSERT_GT(holder, 0);

    const auto began = std::chrono::steady_clock::now();
    auto finishing =
        std::async(std::launch::async, [&] { return station.memory.Finish(Row(1, "success")); });
    std::this_thread::sleep_for(200ms);
    auto claiming =
        std::async(std::launch::async, [&] { return station.memory.Claim(Accessory(2)); });
    const bool claimedAtOnce = claiming.wait_for(2s) == std::future_status::ready;
    const bool finishedInBound =
        finishing.wait_for(line::kLockWithin + 3s) == std::future_status::ready;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(claimedAtOnce) << "another adapter waited for the spool's lock";
    EXPECT_TRUE(finishedInBound);
    EXPECT_GE(std::chrono::steady_clock::now() - began, line::kLockWithin);
    EXPECT_EQ(claiming.get(), std::nullopt);
    const auto problem = finishing.get();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("the row of A0:B1:C2:D3:E4:01, which cannot be kept: cannot lock " +
                            spoolPath + ": another orla-cli has held it for 10 s"),
              std::string::npos)
        << *problem;
}

TEST_F(LineDatabase, TheFiguresWaitForTheSpoolsLockWithoutHoldingUpTheWorkers) {
    Station station("postgresql://orla@127.0.0.1:1/line", "line1-pc1", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Away);
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);
    ASSERT_EQ(station.memory.Finish(Row(1, "success")), std::nullopt);
    const std::string spoolPath =
        line::RecordSpool((folder / "spool").string(), "line1-pc1").Path();
    const pid_t holder = HoldLock(spoolPath);
    ASSERT_GT(holder, 0);

    // The session ends while another orla-cli of the station holds the spool (Ctrl-Z), and
    // an adapter still takes its next accessory meanwhile.
    auto figuring = std::async(std::launch::async, [&] { return station.memory.Figures(); });
    std::this_thread::sleep_for(200ms);
    auto claiming =
        std::async(std::launch::async, [&] { return station.memory.Claim(Accessory(2)); });
    const bool claimedAtOnce = claiming.wait_for(2s) == std::future_status::ready;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(claimedAtOnce) << "a worker waited for the figures' look at the spool";
    ASSERT_EQ(figuring.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(claiming.get(), std::nullopt);
    const std::string figures = figuring.get();
    EXPECT_TRUE(figures.starts_with("the record added ")) << figures;
    EXPECT_TRUE(figures.ends_with(" to each of 1 accessories; 1 rows wait in " + spoolPath +
                                  " for the database, sent by the next run"))
        << figures;
}

TEST_F(LineDatabase, ARowStillRefusedAtTheEndIsCountedWhereItIsKept) {
    Station station(server->Url(), "line1-pc7", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    // An administrator adds a constraint the station's rows do not meet.
    ASSERT_EQ(server->Query("ALTER TABLE orla.updates ADD CONSTRAINT quick CHECK (seconds < 5)"),
              "");
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);
    EXPECT_EQ(station.memory.Finish(Row(1, "success")), std::nullopt);
    const std::string path = line::RecordSpool((folder / "spool").string(), "line1-pc7").Path();
    EXPECT_TRUE(station.Said().starts_with(
        std::string(kNotEncrypted) +
        "orla-cli: the record's database refused the row of A0:B1:C2:D3:E4:01: new row for "
        "relation \"updates\" violates check constraint \"quick\" (SQLSTATE 23514); it is kept "
        "in " +
        path))
        << station.Said();
    EXPECT_TRUE(station.memory.Figures().ends_with(
        "; 1 rows wait in " + path +
        " for the database, sent by the next run (1 of them refused by it so far)"))
        << station.memory.Figures();
}

TEST_F(LineDatabase, TheSpoolKeepsWhatItCannotReadAndSendsTheRowsAroundIt) {
    const std::string name = "line1-pc5";
    line::RecordSpool spool((folder / "spool").string(), name);
    const auto row = [&](int n) {
        return line::RecordRow{"6f1c1b6e-0d0b-4d6e-9a57-3f4c0e0b1a0" + std::to_string(n), name,
                               Row(n, "success")};
    };
    const auto write = [&](const std::string& text) {
        std::ofstream(spool.Path(), std::ios::binary | std::ios::app) << text;
    };
    // A row, a line damaged on the disk, a row, the torn end of a station that died as it
    // wrote (a full disk, a power cut), and a row written after it by the next run.
    const std::string damaged = "orla-row-1 not a row\n";
    const std::string torn = line::SpoolLine(row(3)).substr(0, 40);
    std::string why;
    ASSERT_TRUE(spool.Append(row(1), why)) << why;
    write(damaged);
    ASSERT_TRUE(spool.Append(row(2), why)) << why;
    write(torn);
    ASSERT_TRUE(spool.Append(row(4), why)) << why;

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Station station(server->Url(), name, folder / "spool");
        ASSERT_EQ(station.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
        EXPECT_EQ(server->Query("SELECT address FROM orla.updates ORDER BY address"),
                  "A0:B1:C2:D3:E4:01\nA0:B1:C2:D3:E4:02\nA0:B1:C2:D3:E4:04\n");
        // Each run says what it keeps, and keeps it as it was, each on a line of its own.
        const std::string said = station.Said();
        EXPECT_EQ(Count(said, " holds no row "), 2u) << said;
        for (const int line : run == 1 ? std::vector{2, 4} : std::vector{1, 2}) {
            EXPECT_EQ(Count(said, "line " + std::to_string(line) + " of " + spool.Path()), 1u)
                << said;
        }
        std::ifstream file(spool.Path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), damaged + torn + "\n");
        EXPECT_TRUE(station.memory.Figures().ends_with("2 lines of " + spool.Path() +
                                                       " hold no row, kept there as they are"))
            << station.memory.Figures();
    }
}

// The spool of a long outage over a slow link: many rows a statement, so that 10,000 rows
// behind a 20 ms round trip reach the record in seconds, not in the minutes a round trip per
// row would take; each is stored once, and the spool is left empty.
TEST_F(LineDatabase, TenThousandSpooledRowsCrossASlowLinkWithinTenSecondsEachStoredOnce) {
    constexpr int kRows = 10000;
    const std::string name = "line1-pc8";
    line::RecordSpool spool((folder / "spool").string(), name);
    {
        std::ofstream file(spool.Path(), std::ios::binary);
        for (int n = 0; n < kRows; ++n) {
            char id[37];
            std::snprintf(id, sizeof id, "6f1c1b6e-0d0b-4d6e-9a57-%012d", n);
            file << line::SpoolLine({id, name, Row(n % 250, n % 3 ? "success" : "fail")});
        }
    }
    test::DelayProxy proxy(server->Port(), 10ms);
    ASSERT_NE(proxy.Port(), 0);
    std::string url = server->Url();
    url.replace(url.rfind(':'), std::string::npos, ":" + std::to_string(proxy.Port()) + "/line");

    const auto began = std::chrono::steady_clock::now();
    Station station(url, name, folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LE(took, 10s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_NE(station.Said().find("10000 rows from the spool "), std::string::npos)
        << station.Said();
    EXPECT_EQ(server->Query("SELECT count(*), count(DISTINCT id) FROM orla.updates"),
              "10000|10000\n");
    EXPECT_EQ(fs::file_size(spool.Path()), 0u);
}

// Rows the server refuses among a batch of the spool are found and kept in their order, said
// once for their reason; the rows around them are stored.
TEST_F(LineDatabase, RowsRefusedAmongASpooledBatchAreKeptAndTheRestStored) {
    const std::string name = "line1-pc9";
    std::string why;
    {
        Station maker(server->Url(), name, folder / "spool");
        ASSERT_EQ(maker.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    }
    ASSERT_EQ(server->Query("ALTER TABLE orla.updates ADD CONSTRAINT quick CHECK (seconds < 5)"),
              "");
    line::RecordSpool spool((folder / "spool").string(), name);
    std::string refused;
    for (int n = 1; n <= 9; ++n) {
        line::RecordRow row{"6f1c1b6e-0d0b-4d6e-9a57-3f4c0e0b1a0" + std::to_string(n), name,
                            Row(n, "success")};
        row.record.seconds = n == 3 || n == 8 ? 9.5 : 2.5;
        if (row.record.seconds > 5) refused += line::SpoolLine(row);
        ASSERT_TRUE(spool.Append(row, why)) << why;
    }
    Station station(server->Url(), name, folder / "spool");
    ASSERT_EQ(station.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    EXPECT_EQ(server->Query("SELECT string_agg(right(address, 1), '' ORDER BY address) "
                            "FROM orla.updates"),
              "1245679\n");
    EXPECT_EQ(Count(station.Said(), "violates check constraint \"quick\""), 1u) << station.Said();
    std::ifstream file(spool.Path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), refused);
}

TEST_F(LineDatabase, RefusedAndAwayAreToldApartInTheServersOwnLanguage) {
    // Italian calls FATAL "FATALE"; a station must read neither. Four sessions fill the server.
    constexpr int kSessions = 4;
    ASSERT_TRUE(test::PgServer::MakeLocale(folder / "locales", "it_IT.UTF-8"));
    test::PgServer italian(
        folder / "italian",
        {"lc_messages=it_IT.UTF-8", "max_connections=" + std::to_string(kSessions),
         "superuser_reserved_connections=0"},
        folder / "locales");
    ASSERT_EQ(italian.Error(), "");
    const std::string url = italian.Url();
    const struct {
        const char* what;
        std::string url;
        int sessionsTaken;
        line::DatabaseMemory::Start start;
        std::string why;
    } cases[] = {
        {"wrong password", italian.Url("wrong;pw"), 0, line::DatabaseMemory::Start::Refused,
         "FATALE:  autenticazione con password fallita per l'utente \"orla\""},
        {"no such database", url.substr(0, url.rfind('/')) + "/nosuch", 0,
         line::DatabaseMemory::Start::Refused, "FATALE:  il database \"nosuch\" non esiste"},
        {"every session taken", url, kSessions, line::DatabaseMemory::Start::Away, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<PGconn, decltype(&PQfinish)>> taken;
        for (int n = 0; n < c.sessionsTaken; ++n) {
            taken.emplace_back(PQconnectdb(url.c_str()), &PQfinish);
            ASSERT_EQ(PQstatus(taken.back().get()), CONNECTION_OK);
        }
        Station station(c.url, "line1-pc6", folder / "spool");
        std::string why;
        EXPECT_EQ(station.memory.Open(why), c.start) << why << station.Said();
        EXPECT_TRUE(why.ends_with(c.why)) << why;
        if (c.start == line::DatabaseMemory::Start::Away) {
            EXPECT_TRUE(station.Said().starts_with("orla-cli: the record's database is away ("))
                << station.Said();
        }
    }
}

TEST(RecordSpool, ItsNameIsShortPortableAndItsOwn) {
    std::string chinese, cyrillic;
    for (int i = 0; i < 64; ++i) {
        chinese += "\xE7\xBA\xBF";  // 线
        cyrillic += "\xD0\xBB";     // л
    }
    const std::string names[] = {chinese, cyrillic,    "line1:pc2",  "line1/pc2",         "..",
                                 "CON",   "line1-pc2", "line1-pc2 ", std::string(64, 'a')};
    std::set<std::string> files;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string path = line::RecordSpool("/spool", name).Path();
        ASSERT_TRUE(path.starts_with("/spool/")) << path;
        const std::string file = path.substr(std::string("/spool/").size());
        EXPECT_LE(file.size(), 80u) << file;
        EXPECT_TRUE(file.starts_with("record-spool-") && file.ends_with(".txt")) << file;
        EXPECT_EQ(file.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789.-_"),
                  std::string::npos)
            << file;
        EXPECT_TRUE(files.insert(file).second) << file;
    }
}

// The spool's lock is held to read and to rewrite it, never while its rows are sent: a row
// finished meanwhile is appended at once and kept. The spool is replaced by a new file, never
// written over in place, so that a power cut leaves the old whole.
TEST(RecordSpool, ARowFinishedWhileItIsSentIsKeptAndTheFileIsReplacedWhole) {
    const fs::path folder = fs::path(::testing::TempDir()) / "orla-spool-sending";
    fs::remove_all(folder);
    fs::create_directories(folder);
    line::RecordSpool spool(folder.string(), "line1-pc1");
    const auto row = [began = std::chrono::system_clock::now()](int n) {
        line::RecordRow made{"id-" + std::to_string(n), "line1-pc1", Row(n % 250, "success")};
        made.record.began = began;
        return made;
    };
    const int rows = static_cast<int>(line::kSpoolBatch) + 2;
    std::string why;
    for (int n = 0; n < rows; ++n)
        ASSERT_TRUE(spool.Append(row(n), why)) << why;
    fs::create_hard_link(spool.Path(), folder / "before");
    const auto text = [](const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string before = text(spool.Path());

    std::vector<std::size_t> batches;
    const auto sent = spool.Send(
        [&](const std::vector<line::RecordRow>& batch) {
            if (batches.empty()) {
                const auto began = std::chrono::steady_clock::now();
                EXPECT_TRUE(spool.Append(row(rows), why)) << why;
                EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
            }
            batches.push_back(batch.size());
            return std::vector<line::Verdict>(batch.size(), line::Verdict::Done);
        },
        why);
    ASSERT_TRUE(sent) << why;
    EXPECT_EQ(sent->stored, rows);
    EXPECT_EQ(batches, (std::vector<std::size_t>{line::kSpoolBatch, 2}));
    EXPECT_EQ(text(spool.Path()), line::SpoolLine(row(rows)));
    // The old file is as it was before the rewrite (the late row was appended to it), whole.
    EXPECT_TRUE(text(folder / "before") == before + line::SpoolLine(row(rows)));
    fs::remove_all(folder);
}

TEST_F(LineDatabase, RefusedAndUnusableConnectionsAreToldApartWithoutThePassword) {
    const std::string port = std::to_string(server->Port());
    {
        Station owner(server->Url(), "owner", folder / "spool");
        std::string why;
        ASSERT_EQ(owner.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    }
    ASSERT_EQ(server->Query("CREATE ROLE idle LOGIN PASSWORD 'idle-pw'"), "");
    const struct {
        const char* what;
        std::string url;
        line::DatabaseMemory::Start start;
        std::string why;
    } cases[] = {
        {"wrong password", server->Url("wrong;pw"), line::DatabaseMemory::Start::Refused,
         "password authentication failed for user \"orla\""},
        {"no such database", server->Url().substr(0, server->Url().rfind('/')) + "/nosuch",
         line::DatabaseMemory::Start::Refused, "database \"nosuch\" does not exist"},
        {"a role that may not use the record",
         "host=127.0.0.1 port=" + port + " dbname=line user=idle password=idle-pw",
         line::DatabaseMemory::Start::Refused, "permission denied for schema orla"},
        {"a URL libpq cannot read", "postgresql://orla:s3cr%3Bet@127.0.0.1:" + port + "/line?x=1",
         line::DatabaseMemory::Start::Unusable, "libpq cannot read this URL"},
        {"pairs libpq cannot read", "host=127.0.0.1 password='s3cr;et",
         line::DatabaseMemory::Start::Unusable, "libpq cannot read this connection string"},
        {"nobody listening", "postgresql://orla:s3cr%3Bet@127.0.0.1:1/line",
         line::DatabaseMemory::Start::Away, ""},
        {"an unknown target_session_attrs",
         "host=127.0.0.1 port=" + port + " password=s3cr target_session_attrs=writable",
         line::DatabaseMemory::Start::Unusable,
         "libpq refuses this connection: invalid target_session_attrs value: \"writable\""},
        {"more ports than hosts", "host=127.0.0.1,127.0.0.2 port=1,2,3 password=s3cr",
         line::DatabaseMemory::Start::Unusable,
         "libpq refuses this connection: could not match 3 port numbers to 2 hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Station station(c.url, "line1-pc4", folder / "spool");
        std::string why;
        EXPECT_EQ(station.memory.Open(why), c.start);
        EXPECT_TRUE(why.find(c.why) != std::string::npos) << why;
        const std::string all = why + station.Said();
        for (const std::string secret : {"s3cr", "idle-pw", "wrong;pw", "wrong%3Bpw", "line-pw"})
            EXPECT_EQ(all.find(secret), std::string::npos) << all;
        if (c.start == line::DatabaseMemory::Start::Away) {
            EXPECT_TRUE(station.Said().starts_with("orla-cli: the record's database is away ("))
                << all;
        }
    }
}

TEST(HostLookUp, EachHostIsGivenOncePerAddressWithItsPort) {
    using Hosts = std::vector<line::HostEntry>;
    const struct {
        const char* what;
        std::string connection;
        bool found;
        Hosts hosts;
    } cases[] = {
        {"a URL's host",
         "postgresql://orla@127.0.0.1:5432/line",
         true,
         {{"127.0.0.1", "127.0.0.1", "5432"}}},
        {"a list with a socket, a port each",
         "host=127.0.0.1,/tmp port=5432,5433",
         true,
         {{"127.0.0.1", "127.0.0.1", "5432"}, {"/tmp", "", "5433"}}},
        {"a list with one port for all",
         "host=127.0.0.1,127.0.0.2 port=5433",
         true,
         {{"127.0.0.1", "127.0.0.1", "5433"}, {"127.0.0.2", "127.0.0.2", "5433"}}},
        {"a socket only", "host=/run/postgresql dbname=line", true, {{"/run/postgresql", "", ""}}},
        {"addresses given",
         "host=db.line1 hostaddr=10.0.0.1",
         true,
         {{"db.line1", "10.0.0.1", ""}}},
        {"a host twice, tried twice as libpq does",
         "host=127.0.0.1,127.0.0.1",
         true,
         {{"127.0.0.1", "127.0.0.1", ""}, {"127.0.0.1", "127.0.0.1", ""}}},
        {"a name with no address before one that has",
         "host=no-such-host.invalid,127.0.0.1",
         true,
         {{"127.0.0.1", "127.0.0.1", ""}}},
        {"a name with no address", "host=no-such-host.invalid", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hosts handed;
        std::string why;
        EXPECT_EQ(line::LookUpHosts(c.connection, 4s, handed, why), c.found) << why;
        ASSERT_EQ(handed.size(), c.hosts.size());
        for (std::size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ(handed[i].host, c.hosts[i].host);
            EXPECT_EQ(handed[i].hostaddr, c.hosts[i].hostaddr);
            EXPECT_EQ(handed[i].port, c.hosts[i].port);
        }
        // Without a name server at hand the lookup may end at its bound instead.
        if (!c.found) {
            EXPECT_TRUE(why.starts_with("cannot look up no-such-host.invalid: ") ||
                        why.starts_with("no address for no-such-host.invalid within 4 s"))
                << why;
        }
    }
}

// The README's station role, for a record made already.
const char* const kStationRole[] = {
    "CREATE ROLE station LOGIN PASSWORD 'station-pw'",
    "GRANT CONNECT ON DATABASE line TO station",
    "GRANT USAGE ON SCHEMA orla TO station",
    "GRANT SELECT ON orla.schema_version, orla.today TO station",
    "GRANT SELECT, INSERT ON orla.updates TO station",
    "GRANT SELECT, INSERT, UPDATE, DELETE ON orla.claims TO station",
};

// Steps of a later release, made here: one that changes how stations exclude each other, and
// one that only adds.
constexpr line::RecordStep kRaising{"ALTER TABLE orla.claims ADD COLUMN bay integer", true};
constexpr line::RecordStep kAdding{
    "CREATE VIEW orla.stations AS SELECT DISTINCT station FROM orla.updates", false};

std::vector<line::RecordStep> ReleaseAnd(const line::RecordStep& step) {
    std::vector<line::RecordStep> steps(line::ReleaseSteps().begin(), line::ReleaseSteps().end());
    steps.push_back(step);
    return steps;
}

class RecordVersions : public LineDatabase {
  protected:
    // The record as the owner makes it with `steps`, with a row of a station, and the station
    // role; the role's URL.
    std::string MakeRecord(std::span<const line::RecordStep> steps) {
        std::string why;
        EXPECT_EQ(Upgrade(steps, why), line::Upgrade::Done) << why;
        EXPECT_EQ(after.version, static_cast<int>(steps.size()));
        EXPECT_EQ(server->Query("INSERT INTO orla.updates VALUES ("
                                "'6f1c1b6e-0d0b-4d6e-9a57-3f4c0e0b1a20', '2026-12-01T08:00:00Z', "
                                "'line1-pc9', '/dev/ttyACM0', 'A0:B1:C2:D3:E4:09', 4660, "
                                "'success', 9.5, 1)"),
                  "");
        for (const char* sql : kStationRole)
            EXPECT_EQ(server->Query(sql), "") << sql;
        std::string url = server->Url();
        return "postgresql://station:station-pw@" + url.substr(url.find('@') + 1);
    }
    std::string Tables() {
        return server->Query(
            "SELECT table_name, column_name FROM information_schema.columns "
            "WHERE table_schema = 'orla' ORDER BY 1, 2");
    }
    std::string Rows() {
        return server->Query("SELECT id, station, address, outcome FROM orla.updates ORDER BY 1");
    }
    line::Upgrade Upgrade(std::span<const line::RecordStep> steps, std::string& why) {
        return line::UpgradeRecordAt(server->Url(), steps, before, after, why);
    }
    line::RecordState before, after;
};

// The previous release's record (version 3) as a line meets it on upgrade day: a station of
// this release, whose claims are leases, stops at start with the owner's command and changes
// nothing; the owner's upgrade waits until no station of the release before is connected, and
// keeps every row; a station of a release whose claims changed again stops at the upgraded one.
TEST_F(RecordVersions, OnlyTheOwnerUpgradesARecordAndEveryRowIsKept) {
    const std::string knows = std::to_string(line::kRecordVersion);
    const std::string leases = std::to_string(line::OldestStation(line::ReleaseSteps()));
    const std::string url = MakeRecord(line::ReleaseSteps().first(3));
    const std::string tables = Tables();
    const std::string rows = Rows();
    std::string why;

    {
        Station station(url, "line1-pc2", folder / "spool");
        ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Outgrown) << why;
        EXPECT_EQ(why,
                  "the record in this database is of version 3, and this orla-cli writes only to "
                  "version " +
                      leases +
                      " or newer: the record's owner must upgrade it first with orla-cli --record "
                      "URL --upgrade-record");
    }
    EXPECT_EQ(Tables(), tables);
    EXPECT_EQ(server->Query("SELECT version FROM orla.schema_version"), "3\n");

    {
        // A station of the release before, at work: it names itself as every release does.
        const char* keys[] = {"dbname", "application_name", nullptr};
        const char* values[] = {url.c_str(), "orla-cli line1-pc1", nullptr};
        const std::unique_ptr<PGconn, decltype(&PQfinish)> previous(
            PQconnectdbParams(keys, values, 1), &PQfinish);
        ASSERT_EQ(PQstatus(previous.get()), CONNECTION_OK) << PQerrorMessage(previous.get());
        EXPECT_EQ(Upgrade(line::ReleaseSteps(), why), line::Upgrade::Refused);
        EXPECT_EQ(why, "stations connected to the record could not write to version " + knows +
                           ", which takes only stations that know version " + leases +
                           " or newer: line1-pc1; stop them, upgrade the record, then start "
                           "stations that know it");
        EXPECT_EQ(Tables(), tables);
    }

    ASSERT_EQ(Upgrade(line::ReleaseSteps(), why), line::Upgrade::Done) << why;
    EXPECT_EQ(line::StateText(before), "3");
    EXPECT_EQ(line::StateText(after),
              knows + " (stations that know version " + leases + " or newer may write to it)");
    EXPECT_EQ(Rows(), rows);
    ASSERT_EQ(Upgrade(line::ReleaseSteps(), why), line::Upgrade::Done) << why;
    EXPECT_EQ(before.version, line::kRecordVersion);
    EXPECT_EQ(after.version, line::kRecordVersion);
    {
        Station upgraded(url, "line1-pc2", folder / "spool");
        ASSERT_EQ(upgraded.memory.Open(why), DatabaseMemory::Start::Ready) << why;
        EXPECT_EQ(upgraded.Said(), kNotEncrypted);
    }

    const std::string raised = std::to_string(line::kRecordVersion + 1);
    ASSERT_EQ(Upgrade(ReleaseAnd(kRaising), why), line::Upgrade::Done) << why;
    Station older(url, "line1-pc3", folder / "spool");
    ASSERT_EQ(older.memory.Open(why), DatabaseMemory::Start::Outgrown) << why;
    EXPECT_EQ(why, "the record in this database is of version " + raised +
                       ", written only by stations that know version " + raised +
                       " or newer; this orla-cli knows version " + knows +
                       ": install a newer orla-cli on this station (orla-cli --version shows the "
                       "record version each knows)");
}

// A record newer than the station knows by a step that only adds is written to as it is, and
// nothing is said.
TEST_F(RecordVersions, ARecordOneAddingStepNewerIsWrittenToAsItIs) {
    const std::string url = MakeRecord(ReleaseAnd(kAdding));
    Station station(url, "line1-pc1", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    auto signedRow = Row(1, "success");
    signedRow.signedBy = "B02C4679EEF4A945";
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);
    EXPECT_EQ(station.memory.Finish(signedRow), std::nullopt);
    EXPECT_EQ(station.Said(), kNotEncrypted);
    EXPECT_EQ(server->Query("SELECT station, signed_by FROM orla.updates WHERE address = $1",
                            {AddressText(Accessory(1))}),
              "line1-pc1|B02C4679EEF4A945\n");
    EXPECT_EQ(server->Query("SELECT version, oldest_station FROM orla.schema_version"),
              std::to_string(line::kRecordVersion + 1) + "|" +
                  std::to_string(line::OldestStation(line::ReleaseSteps())) + "\n");
}

// A spool of the release before waits while the record is older than this station writes to,
// and reaches the record once its owner upgraded it.
TEST_F(RecordVersions, ASpoolOfTheReleaseBeforeWaitsUntilTheOwnerUpgradesTheRecord) {
    const std::string url = MakeRecord(line::ReleaseSteps().first(3));
    line::RecordSpool spool((folder / "spool").string(), "line1-pc2");
    const std::string left =
        "orla-row-1 6f1c1b6e%2D0d0b%2D4d6e%2D9a57%2D3f4c0e0b1a23 1796112000000000 line1%2Dpc2 "
        "%2Fdev%2FttyACM0 A0:B1:C2:D3:E4:03 success 4660 9.500 1\n";
    std::ofstream(spool.Path(), std::ios::binary) << left;
    std::string why;
    {
        Station station(url, "line1-pc2", folder / "spool");
        ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Outgrown) << why;
    }
    EXPECT_EQ(test::FileText(spool.Path()), left);

    ASSERT_EQ(Upgrade(line::ReleaseSteps(), why), line::Upgrade::Done) << why;
    Station station(url, "line1-pc2", folder / "spool");
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(station.memory.Claim(Accessory(4)), std::nullopt);
    auto signedRow = Row(4, "success");
    signedRow.signedBy = "B02C4679EEF4A945";
    EXPECT_EQ(station.memory.Finish(signedRow), std::nullopt);
    EXPECT_EQ(server->Query("SELECT station, address, outcome, coalesce(signed_by, 'NULL') "
                            "FROM orla.updates ORDER BY address"),
              "line1-pc2|A0:B1:C2:D3:E4:03|success|NULL\n"
              "line1-pc2|A0:B1:C2:D3:E4:04|success|B02C4679EEF4A945\n"
              "line1-pc9|A0:B1:C2:D3:E4:09|success|NULL\n");
    EXPECT_EQ(fs::file_size(spool.Path()), 0u) << test::FileText(spool.Path());
}

// The record raised past the station while it was away: back, the station finishes what it
// holds, its row kept in the spool, takes nothing new, and asks to end.
TEST_F(RecordVersions, AStationOutgrownMidShiftFinishesWhatItHoldsAndTakesNothingNew) {
    const std::string url = MakeRecord(line::ReleaseSteps());
    Station station(url, "line1-pc1", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);
    EXPECT_EQ(station.memory.Ending(), std::nullopt);
    // As an owner's upgrade by a later release leaves it.
    const std::string later = std::to_string(line::kRecordVersion + 2);
    ASSERT_EQ(server->Query("UPDATE orla.schema_version SET version = " + later +
                            ", oldest_station = " + later),
              "");
    ASSERT_EQ(server->Query("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                            "WHERE application_name = 'orla-cli line1-pc1'"),
              "1\n");
    ASSERT_TRUE(WaitUntil([&] { return station.memory.Ending().has_value(); }, 15s))
        << station.Said();
    EXPECT_EQ(Count(station.Said(), "this orla-cli knows version " +
                                        std::to_string(line::kRecordVersion) +
                                        ": install a newer orla-cli on "
                                        "this station (orla-cli --version shows the record version "
                                        "each knows); this station finishes the updates under way, "
                                        "takes no new accessory, and ends\n"),
              1u)
        << station.Said();
    const auto refused = station.memory.Claim(Accessory(2));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, PassOver::Kind::CannotClaim);
    EXPECT_EQ(station.memory.Finish(Row(1, "success")), std::nullopt);
    EXPECT_EQ(station.machine.finished, std::vector<std::string>{AddressText(Accessory(1))});
    line::RecordSpool spool((folder / "spool").string(), "line1-pc1");
    std::string error;
    EXPECT_EQ(spool.Kept(error), std::optional(std::pair{1, 0})) << error;
    EXPECT_EQ(server->Query("SELECT count(*) FROM orla.updates"), "1\n");
}
}  // namespace
}  // namespace orla
