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

class LineDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(::testing::TempDir()) / ("orla-db-" + std::string(info->name()));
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

TEST_F(LineDatabase, ClaimsOfAccessoriesBeingUpdatedAreTakenBackWhenTheDatabaseAnswersAgain) {
    Station one(server->Url(), "line1-pc1", folder / "spool");
    Station other(server->Url(), "line1-pc2", folder / "spool");
    std::string why;
    ASSERT_EQ(one.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(other.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    ASSERT_EQ(one.memory.Claim(Accessory(1)), std::nullopt);
    ASSERT_EQ(one.memory.Claim(Accessory(2)), std::nullopt);

    // The first station's session ends under it, and its claims with it: the other station
    // takes one of its accessories before it is back.
    ASSERT_EQ(server->Query("SELECT pg_terminate_backend(pid) FROM orla.claims "
                            "WHERE station = 'line1-pc1' GROUP BY pid"),
              "t\n");
    ASSERT_EQ(other.memory.Claim(Accessory(2)), std::nullopt);
    ASSERT_TRUE(
        WaitUntil([&] { return one.Said().find("answers again") != std::string::npos; }, 20s))
        << one.Said();
    const std::string said = one.Said();
    EXPECT_EQ(said.find("orla-cli: the record's database is away ("), std::strlen(kNotEncrypted))
        << said;
    EXPECT_NE(said.find("orla-cli: while the record's database was away, another station took "
                        "A0:B1:C2:D3:E4:02 (station line1-pc2 is updating it); this station's "
                        "update of it goes on\n"),
              std::string::npos)
        << said;

    // Taken back: the other station passes it over until its row is stored.
    const auto passOver = other.memory.Claim(Accessory(1));
    ASSERT_TRUE(passOver);
    EXPECT_EQ(passOver->why, "station line1-pc1 is updating it");
    EXPECT_EQ(one.memory.Finish(Row(1, "success")), std::nullopt);
    const auto done = other.memory.Claim(Accessory(1));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, PassOver::Kind::AlreadyUpdated);
}

TEST_F(LineDatabase, ASpoolLockedByAStoppedOrlaCliHoldsUpOnlyItsOwnRowAndOnlyWithinItsBound) {
    Station station("postgresql://orla@127.0.0.1:1/line", "line1-pc1", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Away);
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);

    // Another orla-cli of the station, stopped (Ctrl-Z) while it held the spool's lock.
    const std::string spoolPath =
        line::RecordSpool((folder / "spool").string(), "line1-pc1").Path();
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(line::LockedFile::LockPath(spoolPath).c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(locked[1], "l", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(locked[0], &byte, 1), 1);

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

TEST(HostLookUp, NamesAreHandedToLibpqAsAddressesBesideTheirNamesAndPorts) {
    const struct {
        const char* what;
        std::string connection;
        bool found;
        line::LookedUp handed;
    } cases[] = {
        {"a URL's host",
         "postgresql://orla@127.0.0.1:5432/line",
         true,
         {"127.0.0.1", "127.0.0.1", ""}},
        {"a list with a socket, a port each",
         "host=127.0.0.1,/tmp port=5432,5433",
         true,
         {"127.0.0.1,/tmp", "127.0.0.1,", "5432,5433"}},
        {"a socket only", "host=/run/postgresql dbname=line", true, {}},
        {"addresses given", "host=db.line1 hostaddr=10.0.0.1", true, {}},
        {"a name with no address", "host=no-such-host.invalid", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line::LookedUp handed;
        std::string why;
        EXPECT_EQ(line::LookUpHosts(c.connection, 4s, handed, why), c.found) << why;
        EXPECT_EQ(handed.host, c.handed.host);
        EXPECT_EQ(handed.hostaddr, c.handed.hostaddr);
        EXPECT_EQ(handed.port, c.handed.port);
        // Without a name server at hand the lookup may end at its bound instead.
        if (!c.found) {
            EXPECT_TRUE(why.starts_with("cannot look up no-such-host.invalid: ") ||
                        why.starts_with("no address for no-such-host.invalid within 4 s"))
                << why;
        }
    }
}

// The record as the release before made it (version 1): its tables, one statement at a time.
const char* const kRecordOfVersion1[] = {
    "CREATE SCHEMA IF NOT EXISTS orla",
    "CREATE TABLE orla.schema_version (version integer NOT NULL)",
    "INSERT INTO orla.schema_version VALUES (1)",
    "CREATE TABLE orla.updates (id uuid PRIMARY KEY, time timestamptz NOT NULL, station text NOT "
    "NULL, adapter text NOT NULL, address text NOT NULL, image_crc16_arc integer NOT NULL, "
    "outcome text NOT NULL, seconds double precision NOT NULL, attempts integer NOT NULL)",
    "CREATE INDEX updates_done ON orla.updates (address, image_crc16_arc) "
    "WHERE outcome = 'success'",
    "CREATE INDEX updates_time ON orla.updates (time)",
    "CREATE TABLE orla.claims (address text PRIMARY KEY, station text NOT NULL, pid integer NOT "
    "NULL, since timestamptz NOT NULL)",
    "CREATE VIEW orla.today AS SELECT station, outcome, count(*) AS rows FROM orla.updates "
    "WHERE time >= current_date GROUP BY station, outcome",
    "INSERT INTO orla.updates VALUES ('6f1c1b6e-0d0b-4d6e-9a57-3f4c0e0b1a20', "
    "'2026-12-01T08:00:00Z', 'line1-pc1', '/dev/ttyACM0', 'A0:B1:C2:D3:E4:01', 4660, 'success', "
    "9.5, 1)",
};

// A station of this release opening a record of the release before brings it to this version
// where it stands, its rows kept, and from then on each row names the key that signed its
// image, or none. A spool line the release before left is sent too, with no signer.
TEST_F(LineDatabase, ARecordOfTheReleaseBeforeIsUpgradedInPlaceAndRowsNameTheirSigner) {
    for (const char* sql : kRecordOfVersion1)
        ASSERT_EQ(server->Query(sql), "") << sql;
    std::string why;
    line::RecordSpool spool((folder / "spool").string(), "line1-pc2");
    {
        std::ofstream(spool.Path(), std::ios::binary)
            << "orla-row-1 6f1c1b6e%2D0d0b%2D4d6e%2D9a57%2D3f4c0e0b1a23 1796112000000000 "
               "line1%2Dpc2 "
               "%2Fdev%2FttyACM0 A0:B1:C2:D3:E4:03 success 4660 9.500 1\n";
    }

    Station station(server->Url(), "line1-pc2", folder / "spool");
    ASSERT_EQ(station.memory.Open(why), line::DatabaseMemory::Start::Ready) << why;
    EXPECT_EQ(server->Query("SELECT version FROM orla.schema_version"),
              std::to_string(line::kRecordVersion) + "\n");
    auto signedRow = Row(2, "success");
    signedRow.signedBy = "B02C4679EEF4A945";
    ASSERT_EQ(station.memory.Claim(Accessory(2)), std::nullopt);
    EXPECT_EQ(station.memory.Finish(signedRow), std::nullopt);
    // A row that waits in the spool keeps its signer too.
    const auto spooled = line::ParseSpoolLine(line::SpoolLine({"id", "line1-pc2", signedRow}));
    ASSERT_TRUE(spooled);
    EXPECT_EQ(spooled->record.signedBy, signedRow.signedBy);
    ASSERT_EQ(station.memory.Claim(Accessory(4)), std::nullopt);
    EXPECT_EQ(station.memory.Finish(Row(4, "fail")), std::nullopt);
    EXPECT_EQ(server->Query("SELECT station, address, outcome, coalesce(signed_by, 'NULL') "
                            "FROM orla.updates ORDER BY address"),
              "line1-pc1|A0:B1:C2:D3:E4:01|success|NULL\n"
              "line1-pc2|A0:B1:C2:D3:E4:02|success|B02C4679EEF4A945\n"
              "line1-pc2|A0:B1:C2:D3:E4:03|success|NULL\n"
              "line1-pc2|A0:B1:C2:D3:E4:04|fail|NULL\n");
    EXPECT_EQ(fs::file_size(spool.Path()), 0u);
}

}  // namespace
}  // namespace orla
