/*
 * Loads a firmware image, either for a run or just to report on it. Both ways go through Read, so
 * they accept and refuse the same files. LoadFirmware hands the image and its signing key to the
 * caller and describes them in a diagnostic, while CheckFirmware prints "name: value" lines to
 * stdout and returns an exit status.
 */
#include "cli/firmware_check.h"

#include <cstdio>

#include "update/firmware_signature.h"
#include "update/hex_text.h"

namespace orla::cli {
namespace {

struct Checked {
    FirmwareFile file;
    // Of a good signature, with --trust.
    std::string keyId;
    std::string trustedComment;
};

bool Read(const std::string& path, const Options& options, CliView& view, Checked& checked) {
    // Stays empty for an accepted file; both branches put their reason here, so one test below
    // serves them.
    std::string refusal;
    if (options.trusted.empty()) {
        checked.file = ReadFirmwareFile(path);
        if (checked.file.error != FirmwareFileError::None) {
            refusal = DescribeFirmwareFileError(path, checked.file);
        }
    } else {
        SignedFirmware found =
            ReadSignedFirmware(path, options.signature.value_or(""), options.trusted);
        checked = {std::move(found.file), found.keyId, found.trustedComment};
        refusal = found.refusal;
    }
    if (!refusal.empty()) {
        view.Diagnostic("orla-cli: " + refusal);
        return false;
    }
    // A note is only reported: the file is still accepted.
    if (const std::string note = TrimmedNote(path, checked.file); !note.empty()) {
        view.Diagnostic("orla-cli: " + note);
    }
    return true;
}

}  // namespace

bool LoadFirmware(const Options& options, CliView& view, FirmwareFile& file,
                  std::string& signedBy) {
    const std::string& path = *options.firmware;
    Checked checked;
    // On a refusal, file and signedBy keep what they held.
    if (!Read(path, options, view, checked)) return false;
    file = std::move(checked.file);
    signedBy = checked.keyId;
    const SentFigures sent = FiguresOfSent(file.bytes);
    const std::string signer = signedBy.empty() ? "" : "; signed by key " + signedBy;
    view.Diagnostic("orla-cli: firmware " + path + ": " + FormatName(file.format) + ", " +
                    std::to_string(file.bytes.size()) + " bytes, " + std::to_string(sent.blocks) +
                    " blocks; what is sent has CRC-16/ARC " + HexWord(sent.crc16Arc) +
                    ", byte sum " + HexWord(sent.sum) + signer);
    return true;
}

int CheckFirmware(const Options& options, CliView& view) {
    Checked checked;
    // The reason has gone out as a diagnostic by now, so a refused file leaves stdout empty,
    // without even a verdict.
    if (!Read(*options.checkFirmware, options, view, checked)) return kExitUsage;
    const FirmwareFile& file = checked.file;
    const SentFigures sent = FiguresOfSent(file.bytes);
    std::printf("format: %s\nimage-bytes: %zu\nblocks: %zu\ncrc16-arc: %s\nsum: %s\n",
                FormatName(file.format), file.bytes.size(), sent.blocks,
                HexWord(sent.crc16Arc).c_str(), HexWord(sent.sum).c_str());
    // The key id is empty after a load without trusted keys, and these three lines are then left
    // out.
    if (!checked.keyId.empty()) {
        std::printf("signature: good\nkey-id: %s\ntrusted-comment: %s\n", checked.keyId.c_str(),
                    checked.trustedComment.c_str());
    }
    std::printf("verdict: usable\n");
    return kExitSuccess;
}

}  // namespace orla::cli
