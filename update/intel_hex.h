// Intel HEX, the text form in which 8051 tool chains release firmware: records of data at
// addresses, read into the flash image they describe (any error named with its line), and
// written from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <vector>

namespace orla {

enum class HexError {
    None,
    NotARecord,       // a line that is not blank and does not start with ':'
    BadDigits,        // a character that is not a hex digit, or an odd number of them
    BadLength,        // the byte count disagrees with the bytes the line holds
    BadChecksum,      // the record's bytes and its checksum do not add up to 0
    UnknownType,      // a record type other than 00 to 05
    BadAddress,       // an extended address record (02, 04) whose data is not two bytes
    Conflict,         // a byte that an earlier record set to another value
    PastOffsetRange,  // a data record whose bytes run past offset 0xFFFF
    AfterEnd,         // a record after the end-of-file record
    NoEnd,            // no end-of-file record: the file is cut short
    BeyondCapacity    // a byte other than 0xFF at or past the capacity
};

struct HexImage {
    // From address 0 to the last byte a record sets; addresses no record sets read as 0xFF.
    std::vector<std::uint8_t> bytes;
    // One past the highest address a record sets, at or past the capacity too.
    std::size_t extent = 0;
    HexError error = HexError::None;
    // The line (from 1) where the error lies; for NoEnd the last line read.
    std::size_t line = 0;
    // Of Conflict and BeyondCapacity: the byte's address. Of PastOffsetRange: the record's offset.
    std::size_t address = 0;
    // Of BadChecksum: the checksum written and the one the bytes call for. Of Conflict: the byte
    // set before and the line that set it. Of UnknownType: the type. Of PastOffsetRange: the
    // record's byte count.
    std::uint8_t written = 0;
    std::uint8_t expected = 0;
    std::size_t earlierLine = 0;
};

// Reads records of types 00 (data), 01 (end of file), 02 (extended segment address) and
// 04 (extended linear address); 03 and 05 (start addresses) mean nothing to a flash image and are
// skipped. Lines end in LF, CR LF or CR; blank lines, and a UTF-8 byte-order mark opening the
// text, are skipped. A data record may not run past offset 0xFFFF: whether it then wraps within
// its segment or carries into the next one, tools disagree. Only bytes below `capacity` are
// kept: past it, only 0xFF is taken (and dropped), so that no file can make it allocate more.
HexImage ReadIntelHex(std::istream& text, std::size_t capacity);

// Whether a file that opens with these bytes is Intel HEX: its first character past a UTF-8
// byte-order mark and blanks is ':'.
bool LooksLikeIntelHex(std::span<const std::uint8_t> start);

// What is wrong, after "line N: ".
std::string DescribeHexError(const HexImage& image, std::size_t capacity);

// One record with its checksum, ended by CR LF as the Windows tools that release such files
// write it.
std::string IntelHexRecord(std::uint8_t type, std::uint16_t address,
                           std::span<const std::uint8_t> data);

// The image as tool chains write it: data records of 16 bytes, an extended linear address record
// before the first record of each 64 KiB past the first, then the end-of-file record. A record
// of erased flash (0xFF) alone is left out unless `writeErased`.
std::string WriteIntelHex(std::span<const std::uint8_t> image, bool writeErased = false);

}  // namespace orla
