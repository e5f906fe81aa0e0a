// The line's database side of orla-cli against a private PostgreSQL server: stations racing for
// the same accessories, each taken once and passed over with who has it; the record's rows stored
// as given; the database away and back, every row stored exactly once; a server that refuses the
// station and a connection string that cannot be used, told apart without repeating the password.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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
using test::WaitUntil;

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
            "/dev/ttyACM0"};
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

}  // namespace
}  // namespace orla
