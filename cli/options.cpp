/*
 * Turns the command line into Options, or into a message and an exit status, in two passes. The
 * first walks the arguments left to right, setting flags, collecting --port and --trust, and
 * keeping the value of each single-use option. The second converts the values still held as text
 * and refuses options that do not go together; as it runs after the walk, its rules do not depend
 * on the order of the options. The station name check stands apart so that a name from elsewhere,
 * such as the host name, can be held to the same rule.
 */
#include "cli/options.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <string_view>

#include "cli/console.h"
#include "line/record_schema.h"
#include "line/utf8_text.h"
#include "link/shown_argument.h"
#include "update/device_address.h"
#include "update/min_rssi.h"

namespace orla::cli {
namespace {

// The limits in this text, such as 0 to 9 retries or 64 characters for a station, are typed out
// and not built from the constants the parser checks against, so a changed limit has to be changed
// here too.
constexpr char kUsage[] =
    "Usage: orla-cli [--port PATH]... [--hci-log FILE] [--address ADDR] [--firmware FILE]\n"
    "                [--trust KEY]... [--signature SIG] [--repeat] [--report FILE]\n"
    "                [--retries N] [--min-rssi DBM] [--pace send|answer]\n"
    "                [--record URL [--station NAME]]\n"
    "       orla-cli --all-adapters [--port PATH]... [--hci-log FILE] [--firmware FILE]\n"
    "                [--trust KEY]... [--signature SIG] [--repeat] [--report FILE]\n"
    "                [--retries N] [--min-rssi DBM] [--pace send|answer]\n"
    "                [--record URL [--station NAME]]\n"
    "       orla-cli --scan [--port PATH]... [--hci-log FILE]\n"
    "       orla-cli --check-firmware FILE [--trust KEY]... [--signature SIG]\n"
    "       orla-cli --record URL --upgrade-record\n"
    "       orla-cli --help | --version\n"
    "\n"
    "Updates the firmware of an RV-KT9 through the wireless update adapter: finds the\n"
    "adapter, scans for the accessory, connects, sends the built-in image and verifies it.\n"
    "\n"
    "  --port PATH      try this serial port for the adapter; repeat to try several, in order.\n"
    "                   Default: every /dev/ttyACM* then /dev/ttyUSB* device (COM1 to COM256\n"
    "                   on Windows).\n"
    "  --hci-log FILE   write every packet sent and received to FILE (btsnoop, opens in\n"
    "                   Wireshark), for bug reports.\n"
    "  --scan           list every device that answers one whole scan, one line each:\n"
    "                   address, address type, signal strength, name; update nothing.\n"
    "                     orla-cli --scan\n"
    "  --address ADDR   update only the RV-KT9 with this address (as --scan shows it).\n"
    "                     orla-cli --address A0:B1:C2:D3:E4:F5\n"
    "  --firmware FILE  send this flash image (raw, or Intel HEX) instead of the built-in\n"
    "                   one; it is checked first, and its size and checksums are shown.\n"
    "                     orla-cli --firmware RV-KT9-v136.hex\n"
    "  --check-firmware FILE\n"
    "                   only check a firmware file, without any adapter, and print what\n"
    "                   would be sent: format, bytes, blocks, CRC-16/ARC and byte sum.\n"
    "                     orla-cli --check-firmware RV-KT9-v136.hex\n"
    "  --trust KEY      send a --firmware file only when it is signed with minisign by this\n"
    "                   key (a public-key file, or its RW... line), its trusted comment\n"
    "                   included; the signature is FILE.minisig beside it. Repeat for a key\n"
    "                   change over: any of them will do. The built-in image needs none.\n"
    "                     orla-cli --repeat --firmware v136.hex --trust release.pub\n"
    "  --signature SIG  the --firmware file's signature, where it is not FILE.minisig.\n"
    "  --repeat         production line: update one accessory after another as they come\n"
    "                   into range, each at most once; Ctrl-C ends once the accessory being\n"
    "                   updated is done, a second Ctrl-C at once.\n"
    "                     orla-cli --repeat --port /dev/ttyACM0\n"
    "  --report FILE    append one CSV line per accessory (time, address, image CRC-16/ARC,\n"
    "                   outcome, seconds, attempts, adapter, signing key) to FILE; the\n"
    "                   accessories its success lines name with the same image are\n"
    "                   passed over.\n"
    "                     orla-cli --repeat --report line1.csv\n"
    "  --record URL     keep the record in the line's PostgreSQL database (URL as libpq\n"
    "                   takes it, postgresql://... or host=... dbname=...; PG* variables\n"
    "                   and the password file count) and take accessories through it, so\n"
    "                   that no two stations update the same one and none updates one that\n"
    "                   any station updated with this image. While the database is away\n"
    "                   the station goes on with this machine's locks and report and keeps\n"
    "                   the rows in a spool in its data folder, sent once it answers; only\n"
    "                   this machine's claims hold then, so another station may take an\n"
    "                   accessory this one is updating. Once it answers, the claims of the\n"
    "                   accessories being updated are taken back. A claim is a lease that\n"
    "                   ends 30 s after the station last renewed it: an update whose claim\n"
    "                   another station took meanwhile stops, fails and names that station.\n"
    "                   A row, claim or session it refuses is said with its reason; a row\n"
    "                   is kept in the spool and offered again, and holds back no other.\n"
    "                     orla-cli --repeat --record postgresql://station@db.line1/orla\n"
    "  --station NAME   the station's name in the record (1 to 64 characters of valid UTF-8,\n"
    "                   no control characters; default: the host name, which must be such\n"
    "                   a name too).\n"
    "                     orla-cli --repeat --record postgresql://db.line1/orla --station pc2\n"
    "  --upgrade-record\n"
    "                   with --record, as the record's owner: bring the record to the\n"
    "                   version this orla-cli writes (or make it), every row kept, and\n"
    "                   print its version before and after. A station never changes an\n"
    "                   existing record: it writes what the record holds, and one too old\n"
    "                   for it ends with 73. Refused while stations connected to the\n"
    "                   record could not write to the new version.\n"
    "                     orla-cli --record postgresql://owner@db.line1/orla --upgrade-record\n"
    "  --retries N      when an update fails after the accessory was taken, run it again\n"
    "                   for that accessory up to N more times (0 to 9, default 0), each time\n"
    "                   it is seen in range again within 30 s; stderr says why the tries end.\n"
    "                     orla-cli --repeat --retries 2\n"
    "  --all-adapters   update through every adapter that answers (on the ports named, or\n"
    "                   the default ones), all at once, each one accessory at a time; every\n"
    "                   log line starts with its adapter's port in brackets, and with\n"
    "                   --hci-log each adapter writes FILE with its port's name inserted\n"
    "                   before the extension (run.ttyACM0.btsnoop).\n"
    "                     orla-cli --all-adapters --repeat --report line1.csv\n"
    "  --pace send|answer\n"
    "                   when the next block may go: 10 ms after the previous block's\n"
    "                   answer (default, as the dialogs do), or 10 ms after its send and\n"
    "                   once it was answered; send saves the wire time of each block, a\n"
    "                   third of an update through an adapter on a real 57600-baud line.\n"
    "                     orla-cli --repeat --pace send\n"
    "  --min-rssi DBM   take only an RV-KT9 heard at DBM or stronger (-127 to 20), so that\n"
    "                   a station passes over those on the next table; stderr names each\n"
    "                   one passed over and how strong it was heard. A further attempt\n"
    "                   waits for the accessory to be heard that strong again.\n"
    "                     orla-cli --repeat --min-rssi -60\n"
    "  --help           show this help and exit.\n"
    "  --version        show the version, and the record version it writes, and exit.\n"
    "\n"
    "stdout carries the update's log, one line each (with --scan: the devices found);\n"
    "stderr carries messages, diagnostics and, on a terminal, a progress bar.\n"
    "Several orla-cli on one machine, one per adapter, never take the same accessory.\n"
    "\n"
    "Exit status: 0 updated (with --repeat or --all-adapters: every update made succeeded;\n"
    "with --scan: the scan completed; with --check-firmware: the file can be sent); 1 the\n"
    "update failed (with --retries: its last attempt did; with --all-adapters: any failed,\n"
    "or, without --repeat, none was made); 2 no adapter found, or its port did not open;\n"
    "64 usage error, or a firmware file that cannot be sent or (with --trust) is not\n"
    "signed by a trusted key;\n"
    "73 an output file cannot be created, the report read, or the line's database refused\n"
    "the station (or its record takes only newer stations, or is too old for this one);\n"
    "130 interrupted (Ctrl-C) before the accessory accepted the finish command.\n"
    "With --upgrade-record: 0 upgraded, or nothing to do; 1 the database did not answer;\n"
    "73 the database refused it, or stations connected to the record are too old for it.\n";

constexpr char kAddressExample[] = "A0:B1:C2:D3:E4:F5";

// A C0 or C1 control character or DEL, in a UTF-8 text: other stations print the name.
bool HoldsControlCharacter(std::string_view text) {
    // Going byte by byte is enough: in UTF-8 every byte of a multi-byte character is 0x80 or
    // above, so a byte below 0x20 or equal to 0x7F is a character of its own.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. So C2 85 (next line) is caught, while C2
        // A0 (no-break space) and C3 A9 (é) pass. In valid UTF-8, C2 only ever starts a character,
        // so it cannot be the tail of another one.
        const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                        static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) return true;
    }
    return false;
}

}  // namespace

// Gives nothing for a usable name, otherwise a phrase saying what a name must be. The phrase is
// worded to follow "takes", as in "--station takes a name of 1 to ...", so a new fault needs the
// same form.
std::optional<std::string> StationNameFault(std::string_view name) {
    // Other stations print the name, and the database takes only UTF-8.
    const auto characters = line::Utf8Characters(name);
    // Checked first because the control character test below relies on valid UTF-8.
    if (!characters) return "a name in UTF-8 (not overlong, no surrogates, no stray bytes)";
    // The limit counts characters, not bytes: a name of 40 é is 80 bytes long but counts as 40.
    if (*characters == 0 || *characters > kLongestStation)
        return "a name of 1 to " + std::to_string(kLongestStation) + " characters (UTF-8)";
    if (HoldsControlCharacter(name)) return "a name without control characters (a line break, ESC)";
    return std::nullopt;
}

// An empty result means that the program is to end with `exitStatus`, which covers --help and
// --version (success) as well as refusals (usage error). When options are returned, `exitStatus`
// is left as the caller set it.
std::optional<Options> ParseOptions(int argc, char** argv, int& exitStatus) {
    Options options;
    // These four stay text until the walk is over. That they are set also records that the option
    // was given, which the converted value cannot always tell: "--retries 0" equals the default,
    // yet --scan still refuses it.
    std::optional<std::string> address;
    std::optional<std::string> retries;
    std::optional<std::string> pace;
    std::optional<std::string> minRssi;
    // Options that take a file or path, given once each.
    const struct {
        const char* name;
        // Completes the refusal "NAME needs ..." when the value is missing or empty.
        const char* needs;
        // Where the value is stored. An optional that is already set is how a second use is
        // noticed, so each entry needs a target of its own.
        std::optional<std::string>* value;
    } once[] = {
        {"--hci-log", "a file name", &options.hciLog},
        {"--address", "an address", &address},
        {"--firmware", "a file name", &options.firmware},
        {"--report", "a file name", &options.report},
        {"--check-firmware", "a file name", &options.checkFirmware},
        {"--retries", "a number from 0 to 9", &retries},
        {"--pace", "send or answer", &pace},
        {"--min-rssi", "a number of dBm from -127 to 20", &minRssi},
        {"--record", "a connection string", &options.record},
        {"--station", "a name", &options.station},
        {"--signature", "a file name", &options.signature},
    };
    // Returns nullopt so that a refusal is one statement, `return fail(...)`, with the message
    // printed and the status set on the way out.
    const auto fail = [&exitStatus](const std::string& why) {
        WriteText(stderr, "orla-cli: " + why + "\nTry 'orla-cli --help'.\n");
        exitStatus = kExitUsage;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The value follows as "--name=value" or as the next argument, which is not an option;
        // a signal strength is negative, so "-60" is a value there.
        const auto value = [&](const std::string& name) -> std::optional<std::string> {
            // "--hci-log=run.btsnoop" is cut after 9 + 1 characters and gives "run.btsnoop". This
            // form also takes a value that starts with a dash, and "--hci-log=" gives an empty
            // string, which the callers refuse.
            if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
            // The character after the dash must be a digit: "--min-rssi -60" takes -60, while in
            // "--min-rssi --repeat" the value counts as missing. A lone "-" has only the
            // terminating null there, which is no digit. The cast matters because isdigit is
            // undefined for negative char values.
            const bool negative = name == "--min-rssi" && i + 1 < argc && argv[i + 1][0] == '-' &&
                                  std::isdigit(static_cast<unsigned char>(argv[i + 1][1]));
            if (arg == name && i + 1 < argc && (argv[i + 1][0] != '-' || negative)) {
                // Moves the walk's own index past the value, so that it is not read as an option
                // next. For that reason `value` may be called only once per option.
                return std::string(argv[++i]);
            }
            return std::nullopt;
        };
        // Asks for the whole name or the name and "=", so a longer word that merely begins with an
        // option's name, such as "--portal", does not match.
        const auto named = [&arg](const std::string& name) {
            return arg == name || arg.starts_with(name + "=");
        };
        // Works after other options too, as in "--repeat --help", but the walk stops at the first
        // fault, so an unknown option before it is refused instead.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            exitStatus = kExitSuccess;
            return std::nullopt;
        }
        // An argc of 2 is the program name and this one argument.
        if (arg == "--version" && argc == 2) {
            // The record version says which records this orla-cli may write to.
            std::printf("orla-cli %s (record version %d)\n", ORLA_VERSION, line::kRecordVersion);
            exitStatus = kExitSuccess;
            return std::nullopt;
        }
        if (arg == "--version") return fail("--version takes no other arguments");
        // Flags may be repeated without harm. They are compared whole, so "--scan=1" matches
        // nothing here and ends as an unknown option.
        if (arg == "--scan" || arg == "--repeat" || arg == "--all-adapters" ||
            arg == "--upgrade-record") {
            (arg == "--scan"           ? options.scan
             : arg == "--repeat"       ? options.repeat
             : arg == "--all-adapters" ? options.allAdapters
                                       : options.upgradeRecord) = true;
            continue;
        }
        if (named("--port")) {
            const auto path = value("--port");
            if (!path || path->empty()) return fail("--port needs a path");
            // Kept in the order given, which is the order the ports are tried in. Duplicates stay
            // in the list; main drops them for --all-adapters.
            options.ports.push_back(*path);
            continue;
        }
        if (named("--trust")) {
            const auto key = value("--trust");
            if (!key || key->empty()) return fail("--trust needs a public key or its file");
            std::string why;
            // The key is loaded during the walk, so a bad one is refused before any rule about
            // combinations is looked at. Only loaded keys reach `trusted`, which is why the later
            // checks need only ask whether it is empty.
            const auto trusted = LoadPublicKey(*key, why);
            if (!trusted) return fail("--trust: " + why);
            options.trusted.push_back(*trusted);
            continue;
        }
        bool known = false;
        for (const auto& option : once) {
            if (!named(option.name)) continue;
            // Looked at before the value is read, so a second use is refused as such even when its
            // value is missing.
            if (*option.value) return fail(std::string(option.name) + " given twice");
            auto given = value(option.name);
            if (!given || given->empty()) {
                return fail(std::string(option.name) + " needs " + option.needs);
            }
            *option.value = std::move(given);
            known = true;
            break;
        }
        // What follows '=' may be a misspelt --record's password, and a stray argument may be
        // a connection string that lost its --record.
        if (!known) {
            // Only the part before "=" is shown: "--recrd=host=db" is reported as '--recrd'.
            // Without an "=" find returns npos, and substr then keeps the whole argument, which is
            // why it still goes through WithoutPasswords.
            return fail("unknown option '" + WithoutPasswords(arg.substr(0, arg.find('='))) + "'");
        }
    }
    if (address) {
        options.address = ParseAddress(*address);
        if (!options.address) {
            return fail(
                "--address takes six pairs of hex digits separated by colons, most "
                "significant first, like " +
                std::string(kAddressExample) + "; not '" + WithoutPasswords(*address) + "'");
        }
    }
    if (retries) {
        const std::string& given = *retries;
        // Exactly one digit is taken, so "10", "03" and "+1" are all refused by their length.
        // Reading given[0] needs no further check, as the size test comes first and the walk has
        // already refused empty values.
        if (given.size() != 1 || given[0] < '0' || given[0] > '0' + kMostRetries) {
            return fail("--retries takes a number from 0 to " + std::to_string(kMostRetries) +
                        "; not '" + WithoutPasswords(given) + "'");
        }
        options.retries = given[0] - '0';
    }
    if (pace) {
        if (*pace != "send" && *pace != "answer") {
            return fail("--pace takes send or answer; not '" + WithoutPasswords(*pace) + "'");
        }
        // Only the two accepted words get this far, so whatever is not "send" is "answer".
        options.pace = *pace == "send" ? Pace::Send : Pace::Answer;
    }
    if (minRssi) {
        options.minRssi = ParseMinRssi(*minRssi);
        if (!options.minRssi) {
            return fail("--min-rssi takes " + MinRssiRangeText() + "; not '" +
                        WithoutPasswords(*minRssi) + "'");
        }
    }
    if (options.station) {
        // The need for --record is checked before the name itself, so a bad name without --record
        // is told about the missing option first.
        if (!options.record)
            return fail("--station names the station in the record; it needs --record");
        if (const auto fault = StationNameFault(*options.station))
            return fail("--station takes " + *fault);
    }
    if (options.upgradeRecord) {
        if (!options.record) return fail("--upgrade-record upgrades a record: give --record URL");
        // Names every option other than --record, --help and --version. An option added to the
        // parser must be added here too, or it would be accepted beside --upgrade-record and have
        // no effect. The test stands before the remaining combination rules so that this message
        // wins: with a stray --signature the user is told that --upgrade-record takes nothing
        // else, not that --firmware is missing.
        if (options.scan || options.repeat || options.allAdapters || !options.ports.empty() ||
            options.hciLog || address || options.firmware || options.report ||
            options.checkFirmware || !options.trusted.empty() || options.signature || retries ||
            pace || minRssi || options.station) {
            return fail(
                "--upgrade-record only upgrades the record; it takes --record URL and "
                "no other option");
        }
    }
    // --check-firmware counts as well as --firmware, since both read a file that can have a
    // signature.
    if (options.signature && !options.firmware && !options.checkFirmware) {
        return fail("--signature names the signature of a --firmware file; give --firmware too");
    }
    if (options.signature && options.trusted.empty()) {
        return fail("--signature is checked against a --trust key; give --trust too");
    }
    // Testing the keys covers --signature too: the two checks above let a signature through only
    // together with a key.
    if (options.scan && !options.trusted.empty()) {
        return fail("--scan sends no firmware; it takes no --trust or --signature");
    }
    // --trust and --signature are absent from this list because the check makes use of them.
    // --station needs no test of its own: it was refused above unless --record was given, and
    // --record is in the list. --upgrade-record with --check-firmware has been refused already.
    if (options.checkFirmware &&
        (options.scan || options.address || options.firmware || options.repeat || options.report ||
         retries || minRssi || pace || options.hciLog || !options.ports.empty() || options.record ||
         options.allAdapters)) {
        return fail("--check-firmware only checks a file; it takes no other option");
    }
    // --port and --hci-log are left out because a scan uses both. --all-adapters is not tested
    // here either; the next check refuses that pair.
    if (options.scan && (options.address || options.firmware || options.repeat || options.report ||
                         retries || minRssi || pace || options.record)) {
        return fail(
            "--scan only lists who is in range; it takes no --address, --firmware, "
            "--repeat, --report, --retries, --min-rssi, --pace or --record");
    }
    if (options.allAdapters && (options.address || options.scan)) {
        return fail(
            "--all-adapters lets each adapter choose its accessories; it takes no --address or "
            "--scan");
    }
    // Only the options have been checked against each other by now. Apart from the --trust keys no
    // file has been opened, so a missing firmware file or a report that cannot be created shows up
    // later, in main.
    return options;
}

}  // namespace orla::cli
