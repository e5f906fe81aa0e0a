// A station whose connection string names several hosts, against private PostgreSQL servers: a
// first host that takes the connection and never answers costs its own bound and the second
// answers; a primary with a streaming standby, the primary stopped mid-shift and the standby
// promoted: the station reaches the new primary and sends what it kept meanwhile, no row lost.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "line/database_connect.h"
#include "line_station.h"
#include "pg_server.h"
#include "pg_standby.h"
#include "process.h"
#include "update/device_address.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using line::DatabaseMemory;
using test::Station;

hci::DeviceAddress Accessory(int n) {
    return {static_cast<std::uint8_t>(n), 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};
}

line::UpdateRecord Row(int n) {
    return {std::chrono::system_clock::now(),
            AddressText(Accessory(n)),
            test::kImageCrc,
            "success",
            9.5,
            1,
            "/dev/ttyACM0",
            ""};
}

// The superuser's password as a value of libpq's key=value pairs.
std::string QuotedPassword() {
    std::string quoted = "'";
    for (const char c : std::string(test::PgServer::kPassword)) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The tests' database on 127.0.0.1 at each of `ports` in turn, as the superuser.
std::string HostsUrl(const std::string& ports, const std::string& more = "") {
    return "host=127.0.0.1,127.0.0.1 port=" + ports +
           " dbname=line user=orla password=" + QuotedPassword() + " " + more;
}

// A socket of 127.0.0.1 that takes connections into its backlog and never answers a byte, as a
// host whose server hangs does.
class SilentHost {
  public:
    SilentHost() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd, 16) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~SilentHost() { close(fd); }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;
    int port = 0;

  private:
    int fd = -1;
};

class LineFailover : public ::testing::Test {
  protected:
    void SetUp() override {
        // Short: the servers' sockets live below it, within a bound of 107 bytes.
        folder = fs::path(::testing::TempDir()) / "fo";
        fs::remove_all(folder);
        fs::create_directories(folder / "spool");
        primary = std::make_unique<test::PgServer>(folder / "primary");
        ASSERT_EQ(primary->Error(), "");
    }
    void TearDown() override {
        standby.reset();
        primary.reset();
        fs::remove_all(folder);
    }

    fs::path folder;
    std::unique_ptr<test::PgServer> primary;
    std::unique_ptr<test::PgStandby> standby;
};

TEST_F(LineFailover, ASilentFirstHostCostsItsBoundAndTheSecondAnswers) {
    const SilentHost silent;
    ASSERT_NE(silent.port, 0);
    Station station(HostsUrl(std::to_string(silent.port) + "," + std::to_string(primary->Port())),
                    "line1-pc1", folder / "spool");
    std::string why;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Ready) << why << station.Said();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, line::kConnectWithin);
    EXPECT_LT(took, line::kConnectWithin + 3s);
    ASSERT_EQ(station.memory.Claim(Accessory(1)), std::nullopt);
    EXPECT_EQ(station.memory.Finish(Row(1)), std::nullopt);
    EXPECT_EQ(primary->Query("SELECT count(*) FROM orla.updates"), "1\n");
}

TEST_F(LineFailover, APromotedStandbyTakesTheStationAndEveryRowItKept) {
    {
        Station owner(primary->Url(), "owner", folder / "spool");
        std::string why;
        ASSERT_EQ(owner.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    }
    standby = std::make_unique<test::PgStandby>(folder / "standby", *primary);
    ASSERT_EQ(standby->Error(), "");
    const std::string url =
        HostsUrl(std::to_string(primary->Port()) + "," + std::to_string(standby->Port()),
                 "target_session_attrs=read-write");
    Station station(url, "line1-pc1", folder / "spool");
    std::string why;
    ASSERT_EQ(station.memory.Open(why), DatabaseMemory::Start::Ready) << why;
    const auto finish = [&](int n) {
        ASSERT_EQ(station.memory.Claim(Accessory(n)), std::nullopt);
        EXPECT_EQ(station.memory.Finish(Row(n)), std::nullopt);
    };
    for (int n = 1; n <= 3; ++n)
        finish(n);
    const auto stored = [](test::PgServer& server) {
        return server.Query("SELECT count(*), count(DISTINCT address) FROM orla.updates");
    };
    ASSERT_TRUE(test::WaitUntil([&] { return stored(*standby) == "3|3\n"; }, 10s));

    // The primary gone mid-shift, an accessory under way: the station goes on, keeping its
    // rows, while the standby is still read-only and is not taken for the record.
    ASSERT_EQ(station.memory.Claim(Accessory(8)), std::nullopt);
    ASSERT_TRUE(primary->Stop()) << primary->Error();
    for (int n = 4; n <= 6; ++n)
        finish(n);
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(stored(*standby), "3|3\n");

    ASSERT_TRUE(standby->Promote()) << standby->Error();
    const auto promoted = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return stored(*standby) == "6|6\n"; }, 15s))
        << station.Said();
    EXPECT_LT(std::chrono::steady_clock::now() - promoted, 15s);
    // The claim of the accessory under way is taken back on the new primary.
    EXPECT_EQ(standby->Query("SELECT station FROM orla.claims WHERE address = $1",
                             {AddressText(Accessory(8))}),
              "line1-pc1\n");
    EXPECT_EQ(station.memory.Finish(Row(8)), std::nullopt);
    finish(7);
    EXPECT_EQ(stored(*standby), "8|8\n");
    EXPECT_EQ(station.memory.Figures().find("wait in"), std::string::npos)
        << station.memory.Figures();
    const std::string said = station.Said();
    EXPECT_NE(said.find("orla-cli: the record's database is away ("), std::string::npos) << said;
    EXPECT_NE(said.find("answers again; 3 rows from the spool sent"), std::string::npos) << said;
}

}  // namespace
}  // namespace orla
