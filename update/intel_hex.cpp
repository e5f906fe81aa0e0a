/*
 * Turns Intel HEX text into a flat flash image and writes such an image back as text. ReadIntelHex
 * passes numbered lines to Reader, which decodes a record, checks its length and checksum, and
 * then places its bytes or changes its state. The first refused line ends the reading, and the
 * HexImage keeps the details from which DescribeHexError makes its message. In the other
 * direction, WriteIntelHex cuts the image into records that IntelHexRecord formats.
 */
#include "update/intel_hex.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "update/hex_text.h"

namespace orla {
namespace {

constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::uint8_t kEndRecord = 0x01;
constexpr std::uint8_t kSegmentAddressRecord = 0x02;
constexpr std::uint8_t kLinearAddressRecord = 0x04;
// Where an 8086 or a 32-bit processor starts: nothing to an 8051's flash image.
constexpr std::uint8_t kStartSegmentRecord = 0x03;
constexpr std::uint8_t kStartLinearRecord = 0x05;
// Byte count, two address bytes, type and checksum.
constexpr std::size_t kRecordFrame = 5;
constexpr std::size_t kAddressRecordLength = 2;
// A segment address counts in paragraphs of 16 bytes; a linear one in 64 KiB.
constexpr unsigned kSegmentShift = 4;
constexpr unsigned kLinearShift = 16;
// The longest record, 255 data bytes, with a margin for blanks around it.
constexpr std::size_t kLongestLine = 1 + 2 * (kRecordFrame + 255) + 64;
// Also the value of addresses that no record sets, which is why such bytes can be left out of the
// text or lie past the flash.
constexpr std::uint8_t kErased = 0xFF;
// A data record's 16-bit offsets end here: what lies past it is another tool's guess.
constexpr std::size_t kOffsetRange = 0x10000;
// What tool chains put in one data record.
constexpr std::size_t kBytesPerRecord = 16;
// Some Windows editors open a UTF-8 text with it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kRecordMark = ':';

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// One line without its end (LF, CR LF, or CR alone as old Mac tools write it); false at the end
// of the text. A line too long for any record is cut at that length, which its parsing then
// refuses.
bool ReadLine(std::istream& text, std::string& line) {
    line.clear();
    char c = 0;
    bool any = false;
    while (text.get(c)) {
        any = true;
        if (c == '\n') return true;
        if (c == '\r') {
            // The LF of a CR LF pair is consumed with its CR; otherwise it would count as an empty
            // line and shift the line numbers in messages.
            if (text.peek() == '\n') text.get(c);
            return true;
        }
        if (line.size() <= kLongestLine) line.push_back(c);
    }
    // True for a last line without a line end, false only when there was nothing left to read.
    return any;
}

void SkipByteOrderMark(std::istream& text) {
    for (const char mark : kByteOrderMark) {
        // peek returns the byte as 0 to 255, while a signed char holding 0xEF is negative, so
        // without the cast the two would never be equal.
        if (text.peek() != static_cast<unsigned char>(mark)) return;
        text.get();
    }
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && Blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && Blank(line.back()))
        line.remove_suffix(1);
    return line;
}

// Builds the image from one record after another. `base`, `ended` and `setOn` carry over between
// lines, so lines must come in file order. After Take returns false no more may be given, as a
// later failure would replace the recorded one; Finish moves the image out and is called once,
// last.
class Reader {
  public:
    explicit Reader(std::size_t flashCapacity) : capacity(flashCapacity) {}

    // False once the record on this line was refused.
    bool Take(std::string_view line, std::size_t number) {
        // Set before any test, so whatever is refused below is reported at this line; Put also
        // stores it as the line that set a byte.
        image.line = number;
        line = Trimmed(line);
        if (line.empty()) return true;
        // Blank lines after the end record are fine; any other text there is refused, whether it
        // is a record or not.
        if (ended) return Fail(HexError::AfterEnd);
        if (line.front() != kRecordMark) return Fail(HexError::NotARecord);
        line.remove_prefix(1);
        // The loop below takes digits in pairs, and an odd count would make `line[i + 1]` run past
        // the end.
        if (line.size() % 2 != 0 || line.size() > kLongestLine) return Fail(HexError::BadDigits);
        record.clear();
        for (std::size_t i = 0; i < line.size(); i += 2) {
            const auto high = HexDigit(line[i]);
            const auto low = HexDigit(line[i + 1]);
            if (!high || !low) return Fail(HexError::BadDigits);
            record.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
        }
        // The first byte counts only the data bytes, so a record is that many plus the 5 of its
        // frame. Interpret relies on this test for its indexes.
        if (record.size() < kRecordFrame || record.size() != kRecordFrame + record[0]) {
            return Fail(HexError::BadLength);
        }
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < record.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + record[i]);
        image.written = record.back();
        // All bytes of a record, checksum included, add up to 0 modulo 256. For :00000001FF the
        // sum before the checksum is 1, and -1 as a byte is 0xFF.
        image.expected = static_cast<std::uint8_t>(-sum);
        if (image.written != image.expected) return Fail(HexError::BadChecksum);
        return Interpret();
    }

    // The result once every line was taken.
    HexImage Finish() {
        // A missing end record is reported only if nothing was refused earlier, so the first error
        // stands.
        if (image.error == HexError::None && !ended) image.error = HexError::NoEnd;
        return std::move(image);
    }

  private:
    bool Interpret() {
        const std::size_t length = record[0];
        const std::size_t offset = static_cast<std::size_t>(record[1]) << 8 | record[2];
        const std::uint8_t type = record[3];
        // Data starts after the count, the two address bytes and the type; the checksum behind it
        // is left out.
        const auto data = std::span<const std::uint8_t>(record).subspan(4, length);
        switch (type) {
            case kDataRecord:
                // 16 bytes at offset 0xFFF0 end exactly at 0x10000 and pass; 17 are refused.
                // `written` carries the byte count here, for DescribeHexError.
                if (offset + length > kOffsetRange) {
                    image.address = offset;
                    image.written = static_cast<std::uint8_t>(length);
                    return Fail(HexError::PastOffsetRange);
                }
                for (std::size_t i = 0; i < length; ++i) {
                    if (!Put(base + offset + i, data[i])) return false;
                }
                return true;
            case kEndRecord:
                ended = true;
                return true;
            case kSegmentAddressRecord:
            case kLinearAddressRecord: {
                if (length != kAddressRecordLength) return Fail(HexError::BadAddress);
                const std::size_t value = static_cast<std::size_t>(data[0]) << 8 | data[1];
                // Each address record replaces the base, whichever kind set it before. Segment
                // 0x1000 shifted by 4 and linear 0x0001 shifted by 16 both give 0x10000.
                base = value << (type == kSegmentAddressRecord ? kSegmentShift : kLinearShift);
                return true;
            }
            case kStartSegmentRecord:
            case kStartLinearRecord:
                return true;
            default:
                image.written = type;
                return Fail(HexError::UnknownType);
        }
    }

    bool Put(std::size_t address, std::uint8_t value) {
        image.address = address;
        // Grows for erased bytes past the capacity too, so it can exceed the size of `bytes`.
        image.extent = std::max(image.extent, address + 1);
        if (address >= capacity) {
            // An erased byte past the flash is accepted but not stored; any other value there is
            // refused. `bytes` therefore never outgrows the capacity.
            return value == kErased || Fail(HexError::BeyondCapacity);
        }
        // A gap before the address is filled as erased, and `setOn` grows in step so that one
        // index serves both.
        if (address >= image.bytes.size()) {
            image.bytes.resize(address + 1, kErased);
            setOn.resize(address + 1, 0);
        }
        if (setOn[address] != 0 && image.bytes[address] != value) {
            image.written = value;
            image.expected = image.bytes[address];
            image.earlierLine = setOn[address];
            return Fail(HexError::Conflict);
        }
        image.bytes[address] = value;
        setOn[address] = image.line;
        return true;
    }

    // Always returns false, so a caller can record the error and leave in one statement; the
    // details for the message are set by the caller.
    bool Fail(HexError error) {
        image.error = error;
        return false;
    }

    std::size_t capacity;
    HexImage image;
    // The line that set each byte; 0 for none.
    std::vector<std::size_t> setOn;
    std::vector<std::uint8_t> record;
    // Added to the offset of every data record until the next address record; 0 until the first.
    std::size_t base = 0;
    bool ended = false;
};

}  // namespace

// Looks past a byte order mark, blanks and empty lines, and judges by the first character left;
// data with nothing else in it is not Intel HEX.
bool LooksLikeIntelHex(std::span<const std::uint8_t> start) {
    std::string_view text(reinterpret_cast<const char*>(start.data()), start.size());
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == kRecordMark;
}

HexImage ReadIntelHex(std::istream& text, std::size_t capacity) {
    Reader reader(capacity);
    SkipByteOrderMark(text);
    std::string line;
    // Lines count from 1, which leaves 0 free to mean "not set" in the reader's `setOn`.
    for (std::size_t number = 1; ReadLine(text, line); ++number) {
        if (!reader.Take(line, number)) break;
    }
    return reader.Finish();
}

// `written`, `expected` and `address` mean different things from one error to the next, so each
// case must match what Reader stored for it. `capacity` should be the one given to ReadIntelHex,
// as it is printed as the flash size.
std::string DescribeHexError(const HexImage& image, std::size_t capacity) {
    switch (image.error) {
        case HexError::None:
            break;
        case HexError::NotARecord:
            return "not a record: a record starts with ':'";
        case HexError::BadDigits:
            return "a record is ':' and pairs of hex digits, and this line is not";
        case HexError::BadLength:
            return "the record's byte count disagrees with the bytes it holds";
        case HexError::BadChecksum:
            return "checksum " + HexByte(image.written) + ", but the record's bytes call for " +
                   HexByte(image.expected);
        case HexError::UnknownType:
            return "record type " + HexByte(image.written) + " is none of Intel HEX's";
        case HexError::BadAddress:
            return "an extended address record holds two bytes, and this one does not";
        case HexError::Conflict:
            return "sets the byte at " + HexAddress(image.address) + " to " +
                   HexByte(image.written) + ", which line " + std::to_string(image.earlierLine) +
                   " set to " + HexByte(image.expected);
        case HexError::PastOffsetRange:
            return "its " + std::to_string(image.written) + " data bytes from offset " +
                   HexAddress(image.address) + " run past offset 0xFFFF, where a record's " +
                   "addresses end; split it at the 64 KiB boundary";
        case HexError::AfterEnd:
            return "a record after the end-of-file record";
        case HexError::NoEnd:
            return "the file ends without an end-of-file record (:00000001FF): it is cut short";
        case HexError::BeyondCapacity:
            return "sets the byte at " + HexAddress(image.address) + ", past the accessory's " +
                   std::to_string(capacity) + " bytes of flash";
    }
    return "no error";
}

// Count, address, type, data and checksum as hex pairs: type 0x00 at 0x2800 with the single byte
// 0x02 gives :0128000002D5. The count is one byte, so `data` may hold at most 255.
std::string IntelHexRecord(std::uint8_t type, std::uint16_t address,
                           std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(1, kRecordMark);
    std::uint8_t sum = 0;
    const auto put = [&](std::uint8_t byte) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
        sum = static_cast<std::uint8_t>(sum + byte);
    };
    put(static_cast<std::uint8_t>(data.size()));
    put(static_cast<std::uint8_t>(address >> 8));
    put(static_cast<std::uint8_t>(address));
    put(type);
    for (const std::uint8_t byte : data)
        put(byte);
    // The argument is computed before `put` adds to `sum`, so the checksum covers just the bytes
    // ahead of it.
    put(static_cast<std::uint8_t>(-sum));
    return text + "\r\n";
}

std::string WriteIntelHex(std::span<const std::uint8_t> image, bool writeErased) {
    std::string text;
    std::size_t segment = 0;
    // Pieces start at multiples of 16, and 64 KiB is one too, so no record crosses the boundary
    // that Reader refuses.
    for (std::size_t at = 0; at < image.size(); at += kBytesPerRecord) {
        const auto data = image.subspan(at, std::min(kBytesPerRecord, image.size() - at));
        const bool erased = std::ranges::all_of(data, [](std::uint8_t b) { return b == kErased; });
        if (erased && !writeErased) continue;
        // Comes after the skip above, so a 64 KiB stretch that is wholly erased gets no address
        // record. At 0x12340 the segment becomes 1, written as :020000040001F9, and the data
        // record carries offset 0x2340. The first 64 KiB needs none, as readers start from base 0.
        if (at / kOffsetRange != segment) {
            segment = at / kOffsetRange;
            const std::array<std::uint8_t, kAddressRecordLength> upper{
                static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)};
            text += IntelHexRecord(kLinearAddressRecord, 0, upper);
        }
        text += IntelHexRecord(kDataRecord, static_cast<std::uint16_t>(at % kOffsetRange), data);
    }
    // Written even for an empty image, since Reader refuses text without it.
    return text + IntelHexRecord(kEndRecord, 0, {});
}

}  // namespace orla
