// orla-cli --trust: a --firmware file is sent only with a good minisign signature by a trusted
// key, over its exact bytes and its trusted comment. Keys and signatures are made by the minisign
// tool itself; every refusal ends before the adapter's port gets a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "sample_image.h"
#include "update/checksum.h"
#include "update/firmware_signature.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using test::SimProcess;

// The variable exists so that the registration runs during static initialization, before main
// starts the tests. GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] const auto* const kOwnRuntime =
    ::testing::AddGlobalTestEnvironment(new test::OwnRuntimeFolder("orla-signed-runtime"));

// Signed into app.bin's trusted comment. It has to keep the text "1.0": the refusal test searches
// the signature for that text to alter it, and a failed search would make replace throw.
constexpr char kComment[] = "RV-KT9 application 1.0, release";

// What a finished orla-cli process left behind: its exit status and the whole of both output
// streams.
struct Ran {
    int status;
    std::string out;
    std::string err;
};

// The keys and the signed app.bin are made once and shared by the tests, so a test that needs a
// changed file copies app.bin to a name of its own. Changing app.bin, its signature or a key file
// in place would carry over into the tests that run later.
class TrustedFirmware : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = fs::path(::testing::TempDir()) / test::OwnName("orla-signed");
        // Leftovers of an interrupted run go first, because minisign will not overwrite an
        // existing key pair unless it is forced to.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* key : {"release", "next", "foreign"}) {
            // With -W the secret key is stored without a password, so neither making the key nor
            // signing with it stops at a prompt.
            ASSERT_EQ(Minisign({"-G", "-W", "-p", Path(key) + ".pub", "-s", Path(key) + ".sec"}),
                      0);
        }
        // The argument counts the bytes from kApplicationOffset on, so the whole image is 100
        // bytes longer than that offset.
        const auto image = test::SampleImage(100);
        Write("app.bin", std::string(image.begin(), image.end()));
        ASSERT_EQ(Sign("release", "app.bin", {"-t", kComment}), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    static std::string Path(const std::string& name) { return (folder / name).string(); }
    static void Write(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // Runs the tool and returns its exit status. Its output is read to the end before the wait,
    // since a child blocked on a full pipe would not exit.
    static int Minisign(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/minisign");
        const auto child = test::Start(args, Path("minisign.stderr"));
        test::ReadAll(child.out);
        std::fclose(child.out);
        return test::Wait(child.pid);
    }
    // Without further arguments the signature lands beside the file, as app.bin.minisig for
    // app.bin. Arguments in `more` come last and can name another place with -x, ask for the
    // legacy form with -l or set the trusted comment with -t.
    static int Sign(const std::string& key, const std::string& file,
                    std::vector<std::string> more = {}) {
        std::vector<std::string> args{"-S", "-s", Path(key + ".sec"), "-m", Path(file)};
        args.insert(args.end(), more.begin(), more.end());
        return Minisign(args);
    }
    // The key id as the tool names it, in its public key's comment.
    static std::string KeyId(const std::string& key) {
        // The id is the last word of the first line: "untrusted comment: minisign public key
        // D51CF8BB75A0568" gives "D51CF8BB75A0568".
        std::string comment = test::FileText(Path(key + ".pub"));
        comment = comment.substr(0, comment.find('\n'));
        return comment.substr(comment.rfind(' ') + 1);
    }
    // The second line of the .pub file, which is the key itself. It lets a test hand --trust the
    // key as text where Path would hand it a file.
    static std::string KeyLine(const std::string& key) {
        std::string text = test::FileText(Path(key + ".pub"));
        text = text.substr(text.find('\n') + 1);
        return text.substr(0, text.find('\n'));
    }
    static void Copy(const std::string& from, const std::string& to) {
        // Without overwrite_existing, copy_file reports an error when the target is already there.
        fs::copy_file(Path(from), Path(to), fs::copy_options::overwrite_existing);
    }

    // Runs orla-cli to its end. The order matters: standard output is drained first so that the
    // child cannot block on it, then the child is waited for, and after that the file holding its
    // standard error is complete and can be read.
    static Ran Cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ORLA_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string errPath = Path("cli.stderr");
        const auto cli = test::Start(argv, errPath);
        std::string out = test::ReadAll(cli.out);
        std::fclose(cli.out);
        const int status = test::Wait(cli.pid);
        return {status, std::move(out), test::FileText(errPath)};
    }

    static inline fs::path folder;
};

// What orla-sim's summary says of an accessory that took `image` once.
std::string TookOnce(const std::vector<std::uint8_t>& image) {
    // The accessory gets whole blocks, so the expected size and both checksums cover the padding
    // too. For 100 application bytes and blocks of 16 that is 7 blocks, 112 bytes, the last 12 of
    // them kFillByte.
    std::vector<std::uint8_t> sent(image.begin() + kApplicationOffset, image.end());
    sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    char line[160];
    std::snprintf(line, sizeof line,
                  "transfers 1, finishes 1, image %zu bytes, CRC-16/ARC 0x%04X, byte sum 0x%04X\n",
                  sent.size(), Crc16Arc(0, sent), ByteSum(0, sent));
    return line;
}

TEST_F(TrustedFirmware, TheKeyIdIsTheOneMinisignNames) {
    std::string why;
    // On failure the result is empty and `why` holds the reason, hence the assertion before the
    // key is used.
    const auto key = ParsePublicKey(test::FileText(Path("release.pub")), why);
    ASSERT_TRUE(key) << why;
    EXPECT_EQ(KeyIdText(key->id), KeyId("release"));
    // Printed as one number: a leading zero is left out, as minisign leaves it out.
    const orla::KeyId ids[] = {{0x68, 0x05, 0x5A, 0xB7, 0x8B, 0xCF, 0x51, 0x0D}, {}};
    // The id is a little-endian number, so its bytes print from last to first: 0D 51 CF 8B B7 5A
    // 05 68. Just the leading zero goes; the one in 05 stays.
    EXPECT_EQ(KeyIdText(ids[0]), "D51CF8BB75A0568");
    // An id of zeros still prints one digit, not an empty text.
    EXPECT_EQ(KeyIdText(ids[1]), "0");
}

// Prehashed beside the file with the one key; legacy, named with --signature, while the line
// trusts the old key and the new one.
TEST_F(TrustedFirmware, AFileSignedByATrustedKeyIsSentInEitherForm) {
    Copy("app.bin", "legacy.bin");
    // With -x the signature gets a name that does not follow from legacy.bin, so the run depends
    // on --signature to find it.
    ASSERT_EQ(Sign("next", "legacy.bin", {"-l", "-x", Path("legacy.sig")}), 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string signer;
    } cases[] = {
        {"prehashed, beside the file",
         {"--firmware", Path("app.bin"), "--trust", Path("release.pub")},
         KeyId("release")},
        {"legacy, with --signature, on a key change over",
         {"--firmware", Path("legacy.bin"), "--signature", Path("legacy.sig"), "--trust",
          KeyLine("release"), "--trust", Path("next.pub")},
         KeyId("next")},
    };
    const auto image = test::SampleImage(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string summary = Path("sent-summary.txt");
        const std::string report = Path("sent.csv");
        // Both cases report to the same path. Removing the file first makes sure that the header
        // and row checked below were written by this case.
        fs::remove(report);
        // A simulator for each case, so that its summary counts one transfer and one finish.
        SimProcess sim(ORLA_SIM_PATH, {"--once", "--summary", summary});
        std::vector<std::string> args{"--port", sim.Port(), "--report", report};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran ran = Cli(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        // The simulator has to have ended before its summary is read below.
        EXPECT_EQ(sim.Finish(), 0);
        // The newline in the searched text pins the end of the id, so a longer id that begins the
        // same would not match.
        EXPECT_NE(ran.err.find("; signed by key " + c.signer + "\n"), std::string::npos) << ran.err;
        EXPECT_NE(test::FileText(summary).find(TookOnce(image)), std::string::npos)
            << test::FileText(summary);
        // The report names the signer in its last column.
        const std::string lines = test::FileText(report);
        EXPECT_TRUE(lines.starts_with(
            "time,address,image_crc16_arc,outcome,seconds,attempts,adapter,signed_by\n"))
            << lines;
        EXPECT_TRUE(lines.ends_with("," + sim.Port() + "," + c.signer + "\n")) << lines;
    }
}

TEST_F(TrustedFirmware, EveryBadSignatureIsRefusedWithItsReasonAndNotAByteToThePort) {
    // One byte of the image changed after it was signed.
    std::string tampered = test::FileText(Path("app.bin"));
    // Flipping the lowest bit changes the byte whatever its value was. The offset is within the
    // 100 application bytes, so the damage is in the part that would be sent.
    tampered[kApplicationOffset + 5] = static_cast<char>(tampered[kApplicationOffset + 5] ^ 1);
    Write("tampered.bin", tampered);
    Copy("app.bin.minisig", "tampered.bin.minisig");
    // The trusted comment changed after it was signed: another release's name.
    Copy("app.bin", "comment.bin");
    std::string signature = test::FileText(Path("app.bin.minisig"));
    // The replacement has the same length and leaves the signature over the file intact. What no
    // longer matches is the global signature, which covers the trusted comment, and so this case
    // gets a reason different from that of the tampered file.
    signature.replace(signature.find("1.0"), 3, "1.1");
    Write("comment.bin.minisig", signature);
    Copy("app.bin", "foreign.bin");
    // A correct signature by a key that is left out of the --trust arguments below, so trust is
    // the one thing missing.
    ASSERT_EQ(Sign("foreign", "foreign.bin"), 0);
    // No signature is copied beside this one; the expected reason names the path where it was
    // looked for.
    Copy("app.bin", "missing.bin");
    Copy("app.bin", "malformed.bin");
    Write("malformed.bin.minisig", signature.substr(0, signature.find("trusted comment")));

    const std::string release = KeyId("release");
    const std::string notTaken = " is not taken: ";
    // The reasons are compared whole. The ids of the trusted keys appear in the order of the
    // --trust arguments, release before next.
    const struct {
        std::string file;
        std::string reason;
    } cases[] = {
        {"tampered.bin", "its signature by key " + release +
                             " does not match the file: the file or its signature was changed"},
        {"comment.bin",
         "its trusted comment does not match the signature by key " + release + ": it was changed"},
        {"foreign.bin", "it was signed by key " + KeyId("foreign") +
                            ", which is not trusted (trusted: " + release + ", " + KeyId("next") +
                            ")"},
        {"missing.bin", "its signature is missing: there is no " + Path("missing.bin.minisig")},
        {"malformed.bin",
         "its signature " + Path("malformed.bin.minisig") +
             " is malformed: it is not a minisign signature (an \"untrusted comment:\" line, the "
             "signature, a \"trusted comment:\" line and the global signature)"},
    };
    const std::string summary = Path("refused-summary.txt");
    // One simulator stays up through all the refusals, so its final count covers every attempt
    // made with --firmware.
    SimProcess sim(ORLA_SIM_PATH, {"--summary", summary});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string said = "orla-cli: the firmware " + Path(c.file) + notTaken + c.reason;
        // Checking a file and sending it must refuse it with the same status and the same words.
        // The port is given just for the mode that would send.
        for (const std::string mode : {"--firmware", "--check-firmware"}) {
            std::vector<std::string> args{
                mode, Path(c.file), "--trust", Path("release.pub"), "--trust", Path("next.pub")};
            if (mode == "--firmware") args.insert(args.begin(), {"--port", sim.Port()});
            const Ran ran = Cli(args);
            EXPECT_EQ(ran.status, 64) << mode;
            EXPECT_EQ(ran.out, "") << mode;
            EXPECT_EQ(ran.err, said + "\n") << mode;
        }
    }
    EXPECT_EQ(sim.Stop(), 0);
    const std::string commands = test::FileText(summary);
    // Zero commands alone would still allow bytes that form no command; with zero unframed bytes
    // as well, nothing at all arrived.
    EXPECT_NE(commands.find("commands: 0\nunframed bytes: 0\n"), std::string::npos) << commands;
}

TEST_F(TrustedFirmware, CheckFirmwareSaysWhoSignedItAndTheTrustedComment) {
    const Ran ran = Cli({"--check-firmware", Path("app.bin"), "--trust", Path("release.pub")});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    // The block must close the output, the verdict after the signature lines. The count after
    // "image-bytes: " is left open by the check of the beginning.
    const std::string signature = "signature: good\nkey-id: " + KeyId("release") +
                                  "\ntrusted-comment: " + kComment + "\nverdict: usable\n";
    EXPECT_TRUE(ran.out.starts_with("format: raw\nimage-bytes: ")) << ran.out;
    EXPECT_TRUE(ran.out.ends_with(signature)) << ran.out;
    // Without --trust, nothing about a signature.
    const Ran plain = Cli({"--check-firmware", Path("app.bin")});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.find("signature"), std::string::npos) << plain.out;
}

TEST_F(TrustedFirmware, AKeyOrSignatureGivenWrongIsAUsageError) {
    // The file has the shape of a public key, a comment line and then a line that begins with RW,
    // but that line is 4 characters long where a key has 56.
    Write("not-a-key.pub", "untrusted comment: minisign public key 0\nRWQ=\n");
    // app.bin carries a good signature by the release key, so what is refused here is the command
    // line and not the firmware. The rows cover a --trust value that holds no public key, and
    // options that lack their counterpart or do not fit the mode.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--firmware", Path("app.bin"), "--trust", Path("not-a-key.pub")},
         "--trust: " + Path("not-a-key.pub") +
             " is not a minisign public key: its key line is not base64 of an Ed25519 key "
             "(RW..., 56 characters)"},
        {{"--firmware", Path("app.bin"), "--trust", Path("release.sec")},
         "--trust: " + Path("release.sec") +
             " is not a minisign public key: its key line is not base64 of an Ed25519 key "
             "(RW..., 56 characters)"},
        {{"--firmware", Path("app.bin"), "--trust", "RWnot-a-key"},
         "--trust: 'RWnot-a-key' is neither a minisign public key (RW...) nor a file that "
         "holds one"},
        {{"--trust", Path("release.pub"), "--signature", Path("app.bin.minisig")},
         "--signature names the signature of a --firmware file; give --firmware too"},
        {{"--firmware", Path("app.bin"), "--signature", Path("app.bin.minisig")},
         "--signature is checked against a --trust key; give --trust too"},
        {{"--scan", "--trust", Path("release.pub")},
         "--scan sends no firmware; it takes no --trust or --signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const Ran ran = Cli(c.args);
        EXPECT_EQ(ran.status, 64);
        EXPECT_EQ(ran.err, "orla-cli: " + c.said + "\nTry 'orla-cli --help'.\n");
    }
}

// A file of the whole flash, checked against its signature as a station does before it sends:
// read, hashed, both signatures verified and the image read from the bytes. The fastest of a few
// checks is the cost; the others wait for a machine shared with the rest of the build.
TEST_F(TrustedFirmware, CheckingAFileOfTheWholeFlashTakesAFewMilliseconds) {
    // The application fills all of the flash behind kApplicationOffset, so the file is kFlashSize
    // bytes long, as asserted in the loop.
    const auto image = test::SampleImage(kFlashSize - kApplicationOffset);
    Write("whole.bin", std::string(image.begin(), image.end()));
    ASSERT_EQ(Sign("release", "whole.bin"), 0);
    std::string why;
    const auto key = ParsePublicKey(test::FileText(Path("release.pub")), why);
    ASSERT_TRUE(key) << why;
    const std::vector<PublicKey> trusted{*key};
    // Larger than any plausible time, so the first check replaces it.
    double fastest = 1e9;
    for (int check = 0; check < 10; ++check) {
        const auto began = std::chrono::steady_clock::now();
        const SignedFirmware read = ReadSignedFirmware(Path("whole.bin"), "", trusted);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - began;
        // Asserted inside the loop because a refused read could end early and pass for a fast one.
        ASSERT_EQ(read.refusal, "");
        ASSERT_EQ(read.file.bytes.size(), kFlashSize);
        fastest = std::min(fastest, took.count());
    }
    // Puts the figure in GoogleTest's report file as well as in the printed line below.
    RecordProperty("milliseconds", std::to_string(fastest));
    std::printf("checked %zu bytes against their signature in %.2f ms\n", kFlashSize, fastest);
    EXPECT_LT(fastest, 5.0);
}

}  // namespace
}  // namespace orla
