// The start-up search over real pseudo-terminals: ports that do not exist, stay silent or refuse
// are passed over, the first adapter that accepts is chosen (or every one, for a bench of
// several), and no port is left open.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "sim/pty_server.h"
#include "update/adapter_search.h"

namespace orla {
namespace {

// Most of these tests start simulated adapters with Serve, pass their slave paths to the search
// through one SerialLink, then compare the result with what each simulator recorded. The scenario
// makers below decide how a port behaves when it is probed with command 0xFE00. The returned
// pointer owns its server, so a test holds it until after the last look at its records. A
// pseudo-terminal that cannot be started throws, which fails the test before it can search a path
// nobody serves. The later tests pass hand-built results straight to the functions that word them.
std::unique_ptr<sim::PtyServer> Serve(sim::Scenario scenario) {
    auto server = std::make_unique<sim::PtyServer>(std::move(scenario));
    if (!server->Start()) throw std::runtime_error("no pseudo-terminal");
    return server;
}

// Mute from the very first command: the port opens normally, so only the probe's read time-out can
// rule it out.
sim::Scenario Silent() {
    sim::Scenario scenario;
    scenario.silentFromCommand = 1;
    return scenario;
}

sim::Scenario Refusing() {
    sim::Scenario scenario;
    // The probe is answered, but with status 0x01, the same value that the "refused the adapter's
    // init" text must show later.
    scenario.statusOverrides = {{0xFE00, 0, 0x01}};
    return scenario;
}

// Another command's status comes first; the probe reads past it.
sim::Scenario Chattering() {
    sim::Scenario scenario;
    scenario.interleaves = {{{0xFE00, 0}, sim::StrayKind::ForeignStatus}};
    return scenario;
}

TEST(AdapterSearch, PassesOverWhatIsNotAnAdapterAndTakesTheFirstThatIs) {
    const auto silent = Serve(Silent());
    const auto refusing = Serve(Refusing());
    const auto adapter = Serve(Chattering());
    // A healthy adapter behind the one that should win; its empty record shows that the search
    // stops at the first success.
    const auto second = Serve({});
    // Holds only ports that could not be opened. The silent and the refusing port do open, so they
    // must not turn up here.
    std::vector<std::string> failed;
    SerialLink link;
    const auto start = Clock::now();
    const int port = FindAdapterPort(
        link,
        {"/dev/orla-no-such-port", silent->SlavePath(), refusing->SlavePath(), adapter->SlavePath(),
         second->SlavePath()},
        [&failed](const std::string& path, OpenError, int) { failed.push_back(path); });
    const auto took = Clock::now() - start;

    // The result counts from one: the chattering adapter is the fourth path. Zero is kept for
    // "none found".
    EXPECT_EQ(port, 4);
    EXPECT_EQ(link.DevicePath(), adapter->SlavePath());
    // The link keeps the chosen path but is handed back closed.
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(failed, std::vector<std::string>{"/dev/orla-no-such-port"});
    EXPECT_EQ(silent->GetRecords().Count(0xFE00), 1);
    EXPECT_EQ(refusing->GetRecords().Count(0xFE00), 1);
    EXPECT_EQ(adapter->GetRecords().Count(0xFE00), 1);
    EXPECT_TRUE(second->GetRecords().commands.empty());
    // The silent port costs one probe read time-out, about 390 ms.
    EXPECT_GT(took, std::chrono::milliseconds(350));
    // The bounds bracket a single time-out: the lower one proves the silent port was waited for,
    // and four waits of 390 ms (1560 ms) would break the upper one.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST(AdapterSearch, AllAdaptersAreEveryPortThatAcceptsInTheOrderGiven) {
    const auto first = Serve({});
    const auto silent = Serve(Silent());
    const auto refusing = Serve(Refusing());
    const auto chattering = Serve(Chattering());
    // Gets an entry for each path, also for the one that cannot be opened: five entries from four
    // servers.
    std::vector<ProbedPort> probed;
    SerialLink link;
    const auto found = FindAdapterPorts(
        link,
        {first->SlavePath(), "/dev/orla-no-such-port", silent->SlavePath(), refusing->SlavePath(),
         chattering->SlavePath()},
        {}, hci::kProbeBounds, [&probed](const ProbedPort& port) { probed.push_back(port); });

    EXPECT_EQ(found, (std::vector<std::string>{first->SlavePath(), chattering->SlavePath()}));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(probed.size(), 5u);
    for (const auto* server : {&first, &silent, &refusing, &chattering})
        EXPECT_EQ((*server)->GetRecords().Count(0xFE00), 1);
}

// The adapter's answer to the probe arrives broken.
sim::Scenario Garbled() {
    sim::Scenario scenario;
    // Something does come back, so this port must be told apart from a silent one: "answered, but
    // not as the adapter".
    scenario.truncations = {{{0xFE00, 1}, 1}};
    return scenario;
}

TEST(AdapterSearch, NoAdapterAnywhereGivesZeroWithEveryPortClosedAndEveryPortNamed) {
    const auto silent = Serve(Silent());
    const auto refusing = Serve(Refusing());
    const auto garbled = Serve(Garbled());
    SerialLink link;
    std::vector<ProbedPort> tried;
    EXPECT_EQ(FindAdapterPort(link,
                              {silent->SlavePath(), "/dev/orla-no-such-port", refusing->SlavePath(),
                               garbled->SlavePath()},
                              {}, hci::kProbeBounds, {},
                              [&tried](const ProbedPort& port) { tried.push_back(port); }),
              0);
    EXPECT_FALSE(link.IsOpen());
    // The reasons follow the order of the search, and true marks the ports as named by the user,
    // which keeps the missing one in the text.
    EXPECT_EQ(DescribeNoAdapter(tried, true),
              "no adapter found: " + silent->SlavePath() +
                  " did not answer, /dev/orla-no-such-port does not exist, " +
                  refusing->SlavePath() + " refused the adapter's init (status 0x01), " +
                  garbled->SlavePath() +
                  " answered, but not as the adapter; plug the adapter in, or name its port "
                  "with --port PATH");
    EXPECT_EQ(FindAdapterPort(link, {}), 0);

    // Both ports were let go: another opener can take them now.
    SerialLink other;
    // The first link is still alive here, so its destructor cannot be what released the port; the
    // search itself must have closed it.
    other.SetDevicePath(silent->SlavePath());
    EXPECT_TRUE(other.OpenPort(ProbeProfile));
}

TEST(AdapterSearch, AFileNamedAsAPortIsNamedAndLeftAsItWas) {
    const std::string file = ::testing::TempDir() + "orla-run.btsnoop";
    std::filesystem::remove(file);
    // The temporary stream closes at the end of this statement, so the seven bytes are in the file
    // before the search meets it.
    std::ofstream(file, std::ios::binary) << "btsnoop";
    std::vector<std::string> reported;
    SerialLink link;
    EXPECT_EQ(FindAdapterPort(link, {file},
                              [&reported](const std::string& path, OpenError error, int code) {
                                  reported.push_back(DescribeOpenFailure(path, error, code));
                              }),
              0);
    EXPECT_EQ(reported, std::vector<std::string>{"cannot open " + file + ": not a serial port"});
    // Still the seven letters of "btsnoop": the file was neither truncated nor given any probe
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 7u);
    std::filesystem::remove(file);
}

// The refusal is passed in rather than provoked; what varies between the rows is the group that
// owns the path.
TEST(AdapterSearch, APermissionProblemNamesTheGroupToJoinOnlyWhereThatHelps) {
    // Debian's /etc/shadow belongs to the shadow group, which this process is not in, as a port
    // belongs to dialout. Joining the superuser's group, or one the process is in already (that
    // of a file it made), would not help.
    EXPECT_EQ(DescribeOpenFailure("/etc/shadow", OpenError::PermissionDenied, EACCES),
              "cannot open /etc/shadow: permission denied - add your user to the shadow group "
              "(sudo usermod -aG shadow $USER), then log in again");
    const std::string own = ::testing::TempDir() + "orla-own-group";
    std::ofstream(own) << "x";
    for (const std::string& path : {std::string("/dev/null"), own}) {
        EXPECT_EQ(DescribeOpenFailure(path, OpenError::PermissionDenied, EACCES),
                  "cannot open " + path + ": permission denied");
    }
    std::filesystem::remove(own);
}

TEST(AdapterSearch, WhereNoPortExistsTheSearchSaysWhereItLooked) {
    const auto absent = std::vector<ProbedPort>{
        {"/dev/ttyACM0", ProbedPort::Answer::NotOpened, OpenError::NotFound},
        {"/dev/ttyUSB3", ProbedPort::Answer::NotOpened, OpenError::NotFound}};
    const std::string next = "; plug the adapter in, or name its port with --port PATH";
    EXPECT_EQ(DescribeNoAdapter({}, false),
              "no adapter found: no serial port exists (looked for /dev/ttyACM* and /dev/ttyUSB* "
              "on Linux, COM1 to COM256 on Windows)" +
                  next);
    // With false the ports were not named by the user, so missing ones are dropped and the list
    // reads as if it were empty.
    EXPECT_EQ(DescribeNoAdapter(absent, false), DescribeNoAdapter({}, false));
    EXPECT_EQ(DescribeNoAdapter(absent, true),
              "no adapter found: /dev/ttyACM0 does not exist, /dev/ttyUSB3 does not exist" + next);
}

TEST(AdapterSearch, TheNoAdapterBoxNamesEachPortAsItsUserKnowsItOneALine) {
    using Answer = ProbedPort::Answer;
    // After the path and the answer come the open error, the adapter's status and the system's
    // error code; hence the 0 before EIO in the last row, where no status was received.
    const std::vector<ProbedPort> tried = {
        {R"(\\.\COM1)", Answer::NotOpened, OpenError::NotFound},
        {R"(\\.\COM3)", Answer::NotOpened, OpenError::Busy},
        {R"(\\.\COM4)", Answer::Silent},
        {R"(\\.\COM5)", Answer::Refused, OpenError::None, 0x01},
        {R"(\\.\COM6)", Answer::Other},
        {"/dev/ttyACM0", Answer::NotOpened, OpenError::NotASerialPort},
        {"/dev/ttyACM1", Answer::NotOpened, OpenError::Other, 0, EIO},
    };
    // COM1 is left out because it does not exist and was not asked for, and the others lose their
    // device prefix.
    const std::string lines =
        "COM3 is in use by another program\n"
        "COM4 did not answer\n"
        "COM5 refused the adapter's init (status 0x01)\n"
        "COM6 answered, but not as the adapter\n"
        "/dev/ttyACM0 is not a serial port\n"
        "/dev/ttyACM1 could not be opened: " +
        SystemErrorText(EIO);
    EXPECT_EQ(DescribeTriedPorts(tried, false), lines);
    // A port the user named is named even when it does not exist.
    EXPECT_EQ(DescribeTriedPorts(tried, true), "COM1 does not exist\n" + lines);
    // With no serial port at all, one line says so.
    const std::string none = "No serial port exists; is the adapter plugged in?";
    EXPECT_EQ(DescribeTriedPorts({}, false), none);
    EXPECT_EQ(DescribeTriedPorts({tried[0]}, false), none);
    // orla-cli's line uses the same words.
    EXPECT_NE(DescribeNoAdapter(tried, false).find("COM3 is in use by another program, COM4 did"),
              std::string::npos);
}

}  // namespace
}  // namespace orla
