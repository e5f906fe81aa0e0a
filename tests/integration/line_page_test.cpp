// orla-line against a private PostgreSQL server holding a day of three stations: /today.json and
// the page in headless Chromium agree with orla.today, follow a new row and a new claim without
// a reload, show a hostile station name as text, work for the read-only supervisor role, say
// the record is away and recover; bad requests and bad --listen.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chromium.h"
#include "line/record_schema.h"
#include "pg_server.h"
#include "process.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WaitUntil;

// A browser's first page on a loaded machine can take many seconds; the waits that count come
// after it.
constexpr auto kPageLoad = 30s;

// If the page took this name as markup, the image would fail to load and its handler would set the
// title to x. It holds both kinds of quote, so it also tests the escaping in JSON and in
// attributes.
constexpr char kHostile[] = "<img src=x onerror=\"document.title='x'\">";
// As the README gives it to the administrator, for the tests' database.
constexpr const char* kSupervisorSql[] = {
    "CREATE ROLE supervisor LOGIN PASSWORD 'look-only'",
    "GRANT CONNECT ON DATABASE line TO supervisor",
    "GRANT USAGE ON SCHEMA orla TO supervisor",
    "GRANT SELECT ON orla.updates, orla.claims, orla.today TO supervisor",
};

// `text` as it stands inside a JSON string.
std::string InJson(const std::string& text) {
    std::string json;
    for (const char c : text) {
        // Only the quote and the backslash are escaped, which is enough for the names used here;
        // kHostile has two double quotes, so it grows by two backslashes. A name with control
        // characters would need more.
        if (c == '"' || c == '\\') json += '\\';
        json += c;
    }
    return json;
}

// Each test gets a fresh database server with the same day in it, but neither orla-line nor a
// browser: a test calls Serve first and then OpenPage, as the page is fetched from the running
// orla-line.
class LinePage : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test program's own temporary folder; a short path, as the server's socket in it
        // must be.
        folder = fs::path(::testing::TempDir()) / "page";
        // A run that died before TearDown leaves its folder behind, and the new server must not
        // start on that data.
        fs::remove_all(folder);
        fs::create_directories(folder);
        server = std::make_unique<test::PgServer>(folder / "server");
        ASSERT_EQ(server->Error(), "");
        // The record as a station makes it.
        PGconn* owner = PQconnectdb(server->Url().c_str());
        std::string why;
        bool refused = false;
        line::RecordState found;
        // This creates the schema orla, so it has to come before the first AddRow.
        ASSERT_EQ(line::PrepareRecord(owner, line::ReleaseSteps(), found, why, refused),
                  line::RecordUse::Ready)
            << why;
        PQfinish(owner);
        // A day of three stations, and a row of yesterday that today does not count.
        const std::vector<std::tuple<std::string, int, int>> day = {
            {"line1-pc1", 7, 1}, {"line1-pc2", 5, 0}, {kHostile, 3, 2}};
        // n runs on across the stations, so each row has an address of its own: 8 + 5 + 5 rows
        // take Address(0) to Address(17). Within a station the successes come first: for 7 and 1,
        // k from 0 to 6 is a success and k = 7 a failure.
        int n = 0;
        for (const auto& [station, updated, failed] : day) {
            for (int k = 0; k < updated + failed; ++k, ++n) {
                AddRow(station, Address(n), k < updated ? "success" : "fail", "now()");
            }
        }
        // Were this row counted, line1-pc1 would show 8 updates instead of 7.
        AddRow("line1-pc1", Address(99), "success", "now() - interval '1 day'");
        // Chosen once for the test, since orla-line, the HTTP clients, the browser and the second
        // orla-line of the last test must all mean the same port.
        port = test::PgServer::FreePort();
    }
    // The users go before what they use: the browser, then orla-line, then the database server,
    // and last the folder that holds the files of all three.
    void TearDown() override {
        page.reset();
        End();
        server.reset();
        fs::remove_all(folder);
    }

    static std::string Address(int n) {
        char text[24];
        // The last two bytes carry n, high byte first: 500 is 1 * 256 + 244 and gives
        // A0:B1:C2:D3:01:F4. The 17 characters and the closing zero fit in the 24 bytes.
        std::snprintf(text, sizeof text, "A0:B1:C2:D3:%02X:%02X", (n / 256) % 256, n % 256);
        return text;
    }
    void AddRow(const std::string& station, const std::string& address, const std::string& outcome,
                const std::string& time) {
        // The time is spliced into the statement because it is an SQL expression, so it must come
        // from the test itself. The other values travel as parameters, which lets the quotes of
        // kHostile through unchanged. There is no column list, so the values follow the column
        // order of orla.updates.
        ASSERT_EQ(server->Query("INSERT INTO orla.updates VALUES (gen_random_uuid(), " + time +
                                    ", $1, '/dev/ttyACM0', $2, 1, $3, 9.5, 1)",
                                {station, address, outcome}),
                  "");
    }

    // orla-line on `port`, reading the record as `url`.
    void Serve(const std::string& url) {
        line = test::Start(
            {ORLA_LINE_PATH, "--record", url, "--listen", "127.0.0.1:" + std::to_string(port)},
            (folder / "line.stderr").string());
        // Waiting for the first line of output keeps a test from asking before orla-line has
        // started. A failed assertion leaves only this method, not the test that called it.
        ASSERT_NE(test::ReadLine(line.out), "");
    }
    int End() {
        // No orla-line is running, either because none was started or because End has already
        // cleared the child. The value cannot be mistaken for an exit status or for a negated
        // signal number.
        if (line.pid <= 0) return -1000;
        kill(line.pid, SIGTERM);
        // Reading to the end of the output before waiting keeps the child from blocking on a full
        // pipe while it shuts down.
        test::ReadAll(line.out);
        std::fclose(line.out);
        const int status = test::Wait(line.pid);
        line = {};
        return status;
    }

    httplib::Result Get(const std::string& path) {
        // A new client for each request means that no connection is carried over from one poll to
        // the next.
        httplib::Client client("127.0.0.1", port);
        return client.Get(path);
    }
    // The answer's status; 0 when there was none.
    int Status(const std::string& path) {
        const auto answer = Get(path);
        // As 0 is no HTTP status, a poll for 503 or 200 simply goes on when there was no answer.
        return answer ? answer->status : 0;
    }
    std::string Today() {
        const auto answer = Get("/today.json");
        // The body is returned whatever the status, which is how the outage test reads what comes
        // with a 503.
        return answer ? answer->body : "";
    }
    // Per station of orla.today: "station|updated|failed".
    std::vector<std::string> Counted() {
        // The order matters, because the joined rows are compared with the page's stations as one
        // string. A sum whose filter matches no row is NULL and arrives as empty text, so
        // line1-pc2 comes as "line1-pc2|5|".
        const std::string rows = server->Query(
            "SELECT station, sum(rows) FILTER (WHERE outcome = 'success'), "
            "sum(rows) FILTER (WHERE outcome = 'fail') FROM orla.today GROUP BY 1 ORDER BY 1");
        std::vector<std::string> counted;
        for (std::size_t at = 0; at < rows.size();) {
            const auto end = rows.find('\n', at);
            std::string row = rows.substr(at, end - at);
            // A station with no failure has NULL there.
            if (row.back() == '|') row += '0';
            counted.push_back(row);
            // This relies on each row ending in a newline: one past it is the start of the next
            // row, or the size of the text after the last one.
            at = end + 1;
        }
        return counted;
    }
    // The same as the page shows it: each station's data- attributes.
    std::string PageCounts() {
        // Stations come in document order, in the form Joined gives to Counted: a newline between
        // rows and none at the end. The doubled backslash leaves the newline escape for JavaScript
        // to read.
        return page->Evaluate(
            "[...document.querySelectorAll('[data-station]')].map(e => e.dataset.station + '|' + "
            "e.dataset.updated + '|' + e.dataset.failed).join('\\n')");
    }
    static std::string Joined(const std::vector<std::string>& rows) {
        std::string joined;
        for (const auto& row : rows)
            joined += (joined.empty() ? "" : "\n") + row;
        return joined;
    }
    void OpenPage() {
        page = std::make_unique<test::Chromium>(folder / "browser",
                                                "http://127.0.0.1:" + std::to_string(port) + "/");
        ASSERT_TRUE(page->Ready());
    }

    fs::path folder;
    std::unique_ptr<test::PgServer> server;
    int port = 0;
    // It shares its name with the namespace line. Before :: the language looks only for namespaces
    // and types, so line::PrepareRecord in SetUp still finds the namespace.
    test::Child line;
    std::unique_ptr<test::Chromium> page;
};

TEST_F(LinePage, TodayJsonAndThePageCountWhatOrlaTodayCounts) {
    Serve(server->Url());
    const auto counted = Counted();
    // Without this, an empty result would let the loop below pass with nothing checked.
    ASSERT_EQ(counted.size(), 3u);
    const std::string today = Today();
    for (const auto& row : counted) {
        // The first and the last bar enclose the successes: in "line1-pc1|7|1" they stand at 9 and
        // 11, which leaves "7" between them and "1" after. The JSON is then matched as text, so
        // key order and spacing count too.
        const auto bar = row.find('|'), second = row.rfind('|');
        EXPECT_NE(today.find("{\"station\" : \"" + InJson(row.substr(0, bar)) +
                             "\", \"updated\" : " + row.substr(bar + 1, second - bar - 1) +
                             ", \"failed\" : " + row.substr(second + 1)),
                  std::string::npos)
            << row << "\n"
            << today;
    }
    OpenPage();
    // Comparing the whole text also shows that no station is added, missing or out of order. Once
    // it holds, the checks below read the page without waiting.
    EXPECT_TRUE(WaitUntil([&] { return PageCounts() == Joined(counted); }, kPageLoad))
        << PageCounts();
    // The chart of the day and its failures are drawn from the same day.
    EXPECT_EQ(page->Evaluate("String(document.querySelectorAll('#hours rect').length > 0)"),
              "true");
    // One failure of line1-pc1 and two of the hostile station; a heading row in that table would
    // be counted as well.
    EXPECT_EQ(page->Evaluate("String(document.querySelectorAll('#failures tr').length)"), "3");
}

TEST_F(LinePage, AHostileStationNameIsShownAsTextAndRunsNothing) {
    Serve(server->Url());
    OpenPage();
    // Only the hostile station has these counts. Waiting for them matters, as the checks that
    // follow would find no image and an unchanged title on a page that had not drawn it yet.
    ASSERT_TRUE(
        WaitUntil([&] { return PageCounts().find("|3|2") != std::string::npos; }, kPageLoad));
    EXPECT_EQ(page->Evaluate("document.title"), "Orla line");
    // An image element would show here even if its error handler had not run yet.
    EXPECT_EQ(page->Evaluate("String(document.images.length)"), "0");
    EXPECT_EQ(page->Evaluate("[...document.querySelectorAll('h2')].map(h => h.textContent)"
                             ".find(t => t.startsWith('<img'))"),
              kHostile);
}

TEST_F(LinePage, ANewRowAndANewClaimAppearWithinTwoSecondsWithoutAReload) {
    Serve(server->Url());
    OpenPage();
    ASSERT_TRUE(WaitUntil([&] { return PageCounts() == Joined(Counted()); }, kPageLoad));
    // A reload would discard this variable; it is read again at the very end, after all the
    // changes have been seen.
    page->Evaluate("window.sameLoad = 'yes'");

    // Address(500) is outside the addresses SetUp used, and the row takes line1-pc2 from 5 to 6.
    AddRow("line1-pc2", Address(500), "success", "now()");
    EXPECT_TRUE(
        WaitUntil([&] { return PageCounts().find("line1-pc2|6|0") != std::string::npos; }, 2s))
        << PageCounts();

    // A claim as a station holds it: a lease, with its progress. It ends on the server's clock,
    // with no row changed, and the page drops it all the same.
    const std::string address = "A0:B1:C2:D3:E4:F5";
    // line1-pc3 has no row in orla.updates, so the page has to show a station known only by its
    // claim. The lease of 3 s outlasts the 2 s the page is given to show it, and leaves time to
    // read /today.json as well.
    ASSERT_EQ(
        server->Query("INSERT INTO orla.claims (address, station, holder, since, lease_until, "
                      "adapter, blocks, of_blocks, progressed) VALUES ($1, 'line1-pc3', "
                      "'run-1', now(), now() + interval '3 s', '/dev/ttyACM1', 120, 480, "
                      "now())",
                      {address}),
        "");
    // Gives "line1-pc3 120/480" while an element for the address exists, and empty text once it is
    // gone, which is what the later wait looks for.
    const std::string updating =
        "(e => e ? e.closest('[data-station]').dataset.station + ' ' + e.dataset.blocks + '/' + "
        "e.dataset.of : '')(document.querySelector('[data-updating=\"" +
        address + "\"]'))";
    EXPECT_TRUE(WaitUntil([&] { return page->Evaluate(updating) == "line1-pc3 120/480"; }, 2s))
        << page->Evaluate(updating);
    EXPECT_NE(Today().find("{\"address\" : \"" + address +
                           "\", \"adapter\" : \"/dev/ttyACM1\", \"blocks\" : 120, \"of\" : 480}"),
              std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return page->Evaluate(updating).empty(); }, 6s));
    EXPECT_EQ(Today().find(address), std::string::npos);
    EXPECT_EQ(page->Evaluate("window.sameLoad"), "yes");
}

TEST_F(LinePage, TheSupervisorRoleReadsOnlyAndOrlaLineNamesItsConnection) {
    for (const char* statement : kSupervisorSql)
        ASSERT_EQ(server->Query(statement), "") << statement;
    std::string url = server->Url();
    // Replaces the owner's name and password, up to but not including the @, and keeps host, port
    // and database. The new pair must match the role created in kSupervisorSql.
    url.replace(url.find("orla:"), url.find('@') - url.find("orla:"), "supervisor:look-only");
    Serve(url);
    // Once the day is there, orla-line has its session open, so the query of pg_stat_activity
    // cannot come too early. The exact comparison below allows one such session and no second one
    // under the owner's name.
    EXPECT_TRUE(WaitUntil([&] { return Today().find("line1-pc2") != std::string::npos; }, 5s))
        << Today();
    EXPECT_EQ(server->Query("SELECT usename, application_name FROM pg_stat_activity "
                            "WHERE application_name LIKE 'orla%'"),
              "supervisor|orla-line\n");
    // What the role may not do.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> supervisor(PQconnectdb(url.c_str()),
                                                                  &PQfinish);
    // PostgreSQL checks privileges before it looks at rows, so the UPDATE is refused although
    // orla.claims is empty.
    for (const char* write : {"INSERT INTO orla.claims (address, station) VALUES ('x', 'y')",
                              "DELETE FROM orla.updates", "UPDATE orla.claims SET blocks = 1"}) {
        const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(supervisor.get(), write),
                                                                   &PQclear);
        EXPECT_EQ(PQresultStatus(result.get()), PGRES_FATAL_ERROR) << write;
    }
}

TEST_F(LinePage, TheRecordAwayIsSaidAndBothRecoverWhenItIsBack) {
    Serve(server->Url());
    OpenPage();
    ASSERT_TRUE(WaitUntil([&] { return PageCounts() == Joined(Counted()); }, kPageLoad));
    ASSERT_TRUE(server->Stop());
    EXPECT_TRUE(WaitUntil([&] { return Status("/today.json") == 503; }, 10s));
    EXPECT_NE(Today().find("\"away\""), std::string::npos);
    // Gives empty text unless the body carries the class away, so a message left in the element
    // does not count once the class is gone.
    const std::string away =
        "document.body.classList.contains('away') ? "
        "document.getElementById('away').textContent : ''";
    EXPECT_TRUE(
        WaitUntil([&] { return page->Evaluate(away).starts_with("The record is away"); }, 5s));
    ASSERT_TRUE(server->Start());
    EXPECT_TRUE(WaitUntil([&] { return Status("/today.json") == 200; }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return page->Evaluate(away).empty(); }, 5s));
    EXPECT_EQ(PageCounts(), Joined(Counted()));
    // Each of orla-line's sessions says it is in the clear, the one that came back too.
    const std::string said = test::FileText((folder / "line.stderr").string());
    const std::string plain =
        "orla-line: the record's connection to 127.0.0.1 is not encrypted: "
        "orla-line's password and the record it reads cross the network";
    // The first and the last place differ only if the line was written at least twice. If it is
    // absent, both searches give npos and the check fails.
    EXPECT_NE(said.find(plain), said.rfind(plain)) << said;
}

TEST_F(LinePage, BadRequestsAnswer405Or404AndTheServerGoesOn) {
    Serve(server->Url());
    // One client sends all the requests, and the good one comes last, to show that the refusals
    // before it did not stop the server.
    httplib::Client client("127.0.0.1", port);
    EXPECT_EQ(client.Post("/", "x", "text/plain")->status, 405);
    EXPECT_EQ(client.Delete("/today.json")->status, 405);
    EXPECT_EQ(client.Put("/events", "x", "text/plain")->status, 405);
    EXPECT_EQ(client.Get("/nothing")->status, 404);
    EXPECT_EQ(client.Get("/../etc/passwd")->status, 404);
    const auto pageAnswer = client.Get("/");
    ASSERT_TRUE(pageAnswer);
    EXPECT_EQ(pageAnswer->status, 200);
    // Self-contained: nothing fetched from elsewhere.
    for (const char* outside : {"src=\"http", "href=\"http", "<link", "src=\"/", "import "})
        EXPECT_EQ(pageAnswer->body.find(outside), std::string::npos) << outside;
}

TEST_F(LinePage, AListenThatDoesNotParseIs64AndAPortInUseIsNamed) {
    // In turn: no host, no port, a port below and one above the range, text after the port, an
    // empty host, an IPv6 address without brackets, and empty brackets.
    for (const char* listen : {"8080", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                               "127.0.0.1:80x", ":8080", "::1:8080", "[]:8080"}) {
        // Started directly, since Serve would fail the test when no first line comes.
        auto run = test::Start({ORLA_LINE_PATH, "--record", server->Url(), "--listen", listen},
                               (folder / "bad.stderr").string());
        test::ReadAll(run.out);
        std::fclose(run.out);
        EXPECT_EQ(test::Wait(run.pid), 64) << listen;
        EXPECT_NE(test::FileText((folder / "bad.stderr").string()).find("--listen takes HOST:PORT"),
                  std::string::npos);
    }
    // The first orla-line must hold the port before the second one tries it.
    Serve(server->Url());
    const auto began = std::chrono::steady_clock::now();
    auto twin = test::Start({ORLA_LINE_PATH, "--record", server->Url(), "--listen",
                             "127.0.0.1:" + std::to_string(port)},
                            (folder / "twin.stderr").string());
    // This returns when the second program closes its output, so the time measured below covers
    // its whole run: it has to give up at once, not keep trying for the port.
    test::ReadAll(twin.out);
    std::fclose(twin.out);
    EXPECT_EQ(test::Wait(twin.pid), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    const std::string said = test::FileText((folder / "twin.stderr").string());
    EXPECT_NE(said.find("orla-line: cannot serve the page on 127.0.0.1:" + std::to_string(port) +
                        ": the port is in use by another program"),
              std::string::npos)
        << said;
    // The password never shows.
    EXPECT_EQ(said.find("line-pw"), std::string::npos);
}

}  // namespace
}  // namespace orla
