// Writes the sample firmware images 130.bin, 135.bin and 141.bin into a folder, or with --hex the
// same images as Intel HEX, 130.hex, 135.hex and 141.hex, the way 8051 tool chains release
// firmware. They have the layout of the accessory's flash (a resident region that forwards every
// vector to the application at 0x2800, then the application) but are made up: they are not
// device firmware.
// The same bytes come out on every run and every platform, so the committed samples can be
// checked against this tool.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/intel_hex.h"

namespace {

using Image = std::vector<std::uint8_t>;

struct SampleImage {
    int id;
    std::size_t length;
};

constexpr std::array<SampleImage, 3> kSamples{{{130, 128273}, {135, 129073}, {141, 129041}}};

constexpr std::size_t kApplicationOffset = 0x2800;
constexpr std::size_t kVectorCount = 19;
constexpr std::size_t kVectorTableLength = 0x8E;
constexpr std::size_t kResidentRoutineEnd = 0x014C;
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint32_t kResidentSeed = 0x2800;

constexpr std::uint8_t kLjmp = 0x02;
constexpr std::uint8_t kLcall = 0x12;
constexpr std::uint8_t kRet = 0x22;
constexpr std::uint8_t kReti = 0x32;
constexpr std::uint8_t kMovDptr = 0x90;

// The 8051 places vector 0 (reset) at 0x0000 and vector n + 1 at 0x0003 + 8n.
constexpr std::size_t VectorAddress(std::size_t vector) {
    return vector == 0 ? 0 : 3 + 8 * (vector - 1);
}

// SplitMix64: fixed arithmetic, unlike the standard distributions, so every build agrees.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state(seed) {}

    std::uint64_t Next() {
        state += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }

  private:
    std::uint64_t state;
};

void PutLjmp(Image& image, std::size_t at, std::size_t target) {
    image[at] = kLjmp;
    image[at + 1] = static_cast<std::uint8_t>(target >> 8);
    image[at + 2] = static_cast<std::uint8_t>(target);
}

// Fills [begin, end] with a routine of common 8051 instructions that ends on `last` (RET or
// RETI) at `end`. Calls go to routines already written, data pointers into the image's tables.
class CodeWriter {
  public:
    CodeWriter(Image& out, Random& rng, std::size_t dataBegin, std::size_t dataEnd)
        : image(out), random(rng), tablesBegin(dataBegin), tablesEnd(dataEnd) {}

    // Returns where the routine starts. Only routines ending on RET are called from others.
    std::size_t Routine(std::size_t begin, std::size_t end, std::uint8_t last) {
        std::size_t at = begin;
        while (at < end) {
            at = Instruction(at, end - at);
        }
        image[end] = last;
        if (last == kRet) {
            callable.push_back(begin);
        }
        return begin;
    }

  private:
    std::size_t Instruction(std::size_t at, std::size_t room) {
        // INC A; DEC A; CLR A; CPL A; RL A; RRC A; SWAP A; MOVX A,@DPTR; MOVX @DPTR,A; INC DPTR;
        // MOVC A,@A+DPTR; CLR C; SETB C; MOV A,Rn; MOV Rn,A; ADD A,Rn
        static constexpr std::array<std::uint8_t, 16> kOneByte{0x04, 0x14, 0xE4, 0xF4, 0x23, 0x13,
                                                               0xC4, 0xE0, 0xF0, 0xA3, 0x93, 0xC3,
                                                               0xD3, 0xE8, 0xF8, 0x28};
        // MOV A,#; MOV A,dir; MOV dir,A; ADD A,#; ANL A,#; ORL A,#; XRL A,#; SUBB A,#;
        // PUSH; POP; SETB bit; CLR bit; SJMP; JZ; JNZ; DJNZ R0
        static constexpr std::array<std::uint8_t, 16> kTwoByte{0x74, 0xE5, 0xF5, 0x24, 0x54, 0x44,
                                                               0x64, 0x94, 0xC0, 0xD0, 0xD2, 0xC2,
                                                               0x80, 0x60, 0x70, 0xD8};
        const std::size_t kind = random.Below(10);
        if (room >= 3 && kind == 0 && !callable.empty()) {
            const std::size_t target = callable[random.Below(callable.size())];
            image[at] = kLcall;
            image[at + 1] = static_cast<std::uint8_t>(target >> 8);
            image[at + 2] = static_cast<std::uint8_t>(target);
            return at + 3;
        }
        if (room >= 3 && kind == 1) {
            const std::size_t table = tablesBegin + random.Below(tablesEnd - tablesBegin);
            image[at] = kMovDptr;
            image[at + 1] = static_cast<std::uint8_t>(table >> 8);
            image[at + 2] = static_cast<std::uint8_t>(table);
            return at + 3;
        }
        if (room >= 2 && kind < 6) {
            const std::uint8_t opcode = kTwoByte[random.Below(kTwoByte.size())];
            image[at] = opcode;
            // Jumps stay short and nearby; other operands are RAM, SFRs, bits or constants.
            const bool jump = opcode == 0x80 || opcode == 0x60 || opcode == 0x70 || opcode == 0xD8;
            image[at + 1] = jump ? static_cast<std::uint8_t>(0xF0 + random.Below(0x20))
                                 : static_cast<std::uint8_t>(0x20 + random.Below(0xD0));
            return at + 2;
        }
        const std::uint8_t opcode = kOneByte[random.Below(kOneByte.size())];
        const bool registerForm = opcode == 0xE8 || opcode == 0xF8 || opcode == 0x28;
        image[at] = static_cast<std::uint8_t>(opcode + (registerForm ? random.Below(8) : 0));
        return at + 1;
    }

    Image& image;
    Random& random;
    std::size_t tablesBegin;
    std::size_t tablesEnd;
    std::vector<std::size_t> callable;
};

void WriteResidentRegion(Image& image) {
    for (std::size_t vector = 0; vector < kVectorCount; ++vector) {
        const std::size_t at = VectorAddress(vector);
        PutLjmp(image, at, at + kApplicationOffset);
    }
    Random random(kResidentSeed);
    CodeWriter code(image, random, 0, kApplicationOffset);
    code.Routine(kVectorTableLength, kResidentRoutineEnd, kRet);
}

// Constant data: text, smooth lookup tables and packed values, the way a compiler lays it out.
void WriteTables(Image& image, Random& random, std::size_t begin, std::size_t end, int id) {
    // A version string with its terminating NUL, repeated.
    const std::string text = "RV-KT9 sample application " + std::to_string(id) + '\0';
    std::size_t at = begin;
    while (at < end) {
        const std::size_t length = std::min<std::size_t>(end - at, 32 + random.Below(224));
        switch (random.Below(3)) {
            case 0:
                for (std::size_t i = 0; i < length; ++i) {
                    image[at + i] = static_cast<std::uint8_t>(text[i % text.size()]);
                }
                break;
            case 1: {
                const std::size_t step = 1 + random.Below(7);
                for (std::size_t i = 0; i < length; ++i) {
                    image[at + i] = static_cast<std::uint8_t>((i * step) & 0x7F);
                }
                break;
            }
            default:
                for (std::size_t i = 0; i < length; ++i) {
                    image[at + i] = random.Byte();
                }
        }
        at += length;
    }
    // An image ends on its last programmed byte, never on erased flash.
    if (image[end - 1] == kErased) {
        image[end - 1] = 0x00;
    }
}

void WriteApplication(Image& image, int id) {
    Random random(static_cast<std::uint64_t>(id));
    const std::size_t codeBegin = kApplicationOffset + kVectorTableLength;
    const std::size_t dataBegin = codeBegin + (image.size() - codeBegin) * 4 / 5;
    WriteTables(image, random, dataBegin, image.size(), id);

    CodeWriter code(image, random, dataBegin, image.size());
    // Start-up code first, then one handler per interrupt vector, returning with RETI.
    std::vector<std::size_t> entries;
    std::size_t at = codeBegin;
    while (at < dataBegin) {
        const std::size_t end = std::min(dataBegin - 1, at + 8 + random.Below(120));
        const bool handler = !entries.empty() && entries.size() < kVectorCount;
        const std::size_t start = code.Routine(at, end, handler ? kReti : kRet);
        if (entries.size() < kVectorCount) {
            entries.push_back(start);
        }
        at = end + 1;
    }

    // Vectors of interrupts the application leaves unused stay erased.
    PutLjmp(image, kApplicationOffset, entries[0]);
    for (std::size_t vector = 1; vector < kVectorCount; ++vector) {
        if (random.Below(3) != 0) {
            PutLjmp(image, kApplicationOffset + VectorAddress(vector), entries[vector]);
        }
    }
}

Image MakeImage(const SampleImage& sample) {
    Image image(sample.length, kErased);
    WriteResidentRegion(image);
    WriteApplication(image, sample.id);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool help = args.size() == 1 && args[0] == "--help";
    const bool hex = args.size() == 2 && args[0] == "--hex";
    // A folder named like an option is an option mistyped or a folder left out.
    const bool usable = (args.size() == 1 || hex) && !args.back().starts_with("-");
    if (help || !usable) {
        std::cerr << "usage: orla-make-firmware [--hex] FOLDER\n"
                     "Writes the sample images 130.bin, 135.bin and 141.bin into FOLDER; with\n"
                     "--hex, the same images as Intel HEX: 130.hex, 135.hex and 141.hex.\n";
        return help ? 0 : 64;
    }
    const std::filesystem::path folder(argv[argc - 1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::cerr << "orla-make-firmware: cannot create " << folder.string() << ": "
                  << error.message() << "\n";
        return 1;
    }
    for (const SampleImage& sample : kSamples) {
        const Image image = MakeImage(sample);
        const std::filesystem::path path =
            folder / (std::to_string(sample.id) + (hex ? ".hex" : ".bin"));
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (hex) {
            file << orla::WriteIntelHex(image);
        } else {
            file.write(reinterpret_cast<const char*>(image.data()),
                       static_cast<std::streamsize>(image.size()));
        }
        if (!file.flush()) {
            std::cerr << "orla-make-firmware: cannot write " << path.string() << "\n";
            return 1;
        }
    }
    return 0;
}
