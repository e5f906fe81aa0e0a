#include "cli/firmware_check.h"

#include <cstdio>

#include "cli/options.h"
#include "update/hex_text.h"

namespace orla::cli {
namespace {

bool Read(const std::string& path, CliView& view, FirmwareFile& file) {
    file = ReadFirmwareFile(path);
    if (file.error != FirmwareFileError::None) {
        view.Diagnostic("orla-cli: " + DescribeFirmwareFileError(path, file));
        return false;
    }
    if (const std::string note = TrimmedNote(path, file); !note.empty()) {
        view.Diagnostic("orla-cli: " + note);
    }
    return true;
}

}  // namespace

bool LoadFirmware(const std::string& path, CliView& view, FirmwareFile& file) {
    if (!Read(path, view, file)) return false;
    const SentFigures sent = FiguresOfSent(file.bytes);
    view.Diagnostic("orla-cli: firmware " + path + ": " + FormatName(file.format) + ", " +
                    std::to_string(file.bytes.size()) + " bytes, " + std::to_string(sent.blocks) +
                    " blocks; what is sent has CRC-16/ARC " + HexWord(sent.crc16Arc) +
                    ", byte sum " + HexWord(sent.sum));
    return true;
}

int CheckFirmware(const std::string& path, CliView& view) {
    FirmwareFile file;
    if (!Read(path, view, file)) return kExitUsage;
    const SentFigures sent = FiguresOfSent(file.bytes);
    std::printf(
        "format: %s\nimage-bytes: %zu\nblocks: %zu\ncrc16-arc: %s\nsum: %s\n"
        "verdict: usable\n",
        FormatName(file.format), file.bytes.size(), sent.blocks, HexWord(sent.crc16Arc).c_str(),
        HexWord(sent.sum).c_str());
    return kExitSuccess;
}

}  // namespace orla::cli
