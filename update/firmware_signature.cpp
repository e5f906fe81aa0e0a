/*
 * Takes a firmware file only when a minisign signature by one of the trusted keys covers its
 * bytes. ReadSignedFirmware reads the file into memory, loads and parses the signature text, has
 * VerifySignature check the two, and only then hands those same bytes to FirmwareFromBytes.
 * LoadPublicKey and ParsePublicKey turn key text into the PublicKey values it checks against. Both
 * parsers split their text with Lines and decode it with Base64Decoded, which accepts one exact
 * length per field. A failure travels back as words for the person, in `why`, in a returned string
 * or in `refusal`.
 */
#include "update/firmware_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "link/utf8_system.h"

namespace orla {
namespace {

// The two bytes that open a key and a signature: Ed25519, the file signed itself ("Ed") or its
// BLAKE2b-512 ("ED").
constexpr char kEd25519[] = "Ed";
// Only the case of the second letter differs from kEd25519, so the comparison must stay
// case-sensitive.
constexpr char kEd25519Prehashed[] = "ED";
constexpr std::size_t kAlgorithmSize = 2;
// Algorithm, key id, then the key: 2 + 8 + 32 = 42 bytes, which base64 writes as 56 characters
// without padding.
constexpr std::size_t kPublicKeySize = kAlgorithmSize + 8 + 32;
// The same opening with a 64-byte signature: 74 bytes, 100 characters of base64 with one '='.
constexpr std::size_t kSignatureSize = kAlgorithmSize + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;
constexpr std::string_view kUntrustedComment = "untrusted comment: ";
constexpr std::string_view kTrustedComment = "trusted comment: ";
// A signature file is four short lines, a key file two; anything longer is not one, and is not
// read whole.
constexpr std::size_t kLongestKeyFile = 4096;
constexpr std::size_t kLongestSignatureFile = 8192;
// Far more than a firmware file of a 128 KiB flash holds even as Intel HEX; a signed file is read
// whole before anything in it is looked at.
constexpr std::size_t kLongestSignedFile = 16 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// The value 0 to 63 of one base64 character, or -1 for any other, '=' included: padding is handled
// by position in Base64Decoded.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with its padding, exactly `size` bytes; nothing for any other text.
std::optional<std::vector<std::uint8_t>> Base64Decoded(std::string_view text, std::size_t size) {
    // Base64 writes every started group of 3 bytes as 4 characters, so 64 bytes need (64 + 2) / 3
    // * 4 = 88. Fixing the length first also makes the loop end on a full group.
    if (text.size() != (size + 2) / 3 * 4) return std::nullopt;
    const std::size_t padding = (3 - size % 3) % 3;
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // '=' is accepted only in the last `padding` places and is required there; anywhere else
        // it gets -1 from Base64Value and the text is refused.
        const bool pad = i >= text.size() - padding;
        const int value = pad ? (text[i] == '=' ? 0 : -1) : Base64Value(text[i]);
        if (value < 0) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        // Four characters of 6 bits make 24 bits, which come out as three bytes, highest first.
        if (i % 4 == 3) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
        }
    }
    // Padding was decoded as zero bits, so the last group gave up to two bytes too many; for 64
    // bytes, 66 were pushed.
    bytes.resize(size);
    return bytes;
}

// The lines of a text, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text) {
    // The lines are views into the caller's text, which must outlive them; the parsers copy what
    // they keep.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // The last line may lack its line end; without this break, `end + 1` would wrap to 0 and
        // the loop would never finish.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // A blank line at the end is an editor's, not part of the file's layout.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    // Blank lines in the middle stay, so they count as lines and make the parsers refuse the text.
    return lines;
}

// True when the text holds no CR, LF or NUL. The explicit length 3 keeps the NUL in the set, where
// a plain C string would end before it.
bool OneLineText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A small file read whole; nothing, with the reason, when it cannot be or is longer than `most`.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t most,
                                         std::string& why) {
    // Cleared so that the reason given below cannot come from an earlier, unrelated call.
    errno = 0;
    const FileHandle file = OpenPath(path, "rb");
    if (!file) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // One byte more than allowed is asked for: a file of exactly `most` bytes passes, while a
    // longer one fills the extra byte and is refused below without being read to its end.
    std::string text(most + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (std::ferror(file.get())) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (text.size() > most) {
        why =
            path + " is not a minisign file: it is longer than " + std::to_string(most) + " bytes";
        return std::nullopt;
    }
    return text;
}

// Lets unique_ptr release the OpenSSL key on every way out of Ed25519Verify; MdContextFree does so
// for the digest context.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Ed25519 over `message` by `key`, through OpenSSL.
bool Ed25519Verify(const PublicKey& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature) {
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    // A failure inside OpenSSL reads as "does not verify", so a caller can't tell it from a wrong
    // signature. For the same reason the calls below are compared with 1: EVP_DigestVerify may
    // also return 0 or a negative value, and a negative one would count as true.
    if (!pkey || !context) return false;
    // Ed25519 takes no separate digest: the message goes in whole.
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

// The file's BLAKE2b-512, which a prehashed signature covers.
std::optional<std::array<std::uint8_t, 64>> Blake2b512(std::span<const std::uint8_t> file) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(file.data(), file.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
            1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

// The trusted keys' ids, comma-separated, for the refusal that names them; empty when there are
// none.
std::string TrustedIds(std::span<const PublicKey> trusted) {
    std::string ids;
    for (const PublicKey& key : trusted) {
        ids += (ids.empty() ? "" : ", ") + KeyIdText(key.id);
    }
    return ids;
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Walks from the last byte to the first because the id is little-endian: 21 43 65 87 A9 CB ED
    // 0F becomes 0FEDCBA987654321, and then FEDCBA987654321 once its leading zero is cut. An id of
    // zeros keeps its last digit and prints as "0".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0xF];
    }
    // minisign prints the number without leading zeros: 0D51... is "D51...".
    return text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
}

std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& why) {
    const auto lines = Lines(text);
    // A key file: its untrusted comment, then the key; or the key's line alone.
    std::string_view line;
    // A single line is taken as the key itself; with two, the first must be the comment, whose
    // text is neither checked nor kept.
    if (lines.size() == 1) {
        line = lines[0];
    } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedComment)) {
        line = lines[1];
    } else {
        why =
            "not a minisign public key: that is an \"untrusted comment:\" line and the key's "
            "base64 line, RW...";
        return std::nullopt;
    }
    const auto bytes = Base64Decoded(line, kPublicKeySize);
    // The decoded length is exact, so the comparison and the copies below stay within the 42
    // bytes. A key opens with "Ed" whichever of the two ways its signatures are made, so "ED" is
    // refused here.
    if (!bytes || std::memcmp(bytes->data(), kEd25519, kAlgorithmSize) != 0) {
        why = "not a minisign public key: its key line is not base64 of an Ed25519 key (RW..., " +
              std::to_string((kPublicKeySize + 2) / 3 * 4) + " characters)";
        return std::nullopt;
    }
    PublicKey key;
    // The id lies at bytes 2 to 9 and the key at bytes 10 to 41.
    std::memcpy(key.id.data(), bytes->data() + kAlgorithmSize, key.id.size());
    std::memcpy(key.key.data(), bytes->data() + kAlgorithmSize + key.id.size(), key.key.size());
    return key;
}

std::optional<PublicKey> LoadPublicKey(const std::string& given, std::string& why) {
    // An argument of this shape is a key even if a file has that name. "Ed" encodes to "RW" plus a
    // third character that also depends on the id, hence the two letters tested, and 42 bytes take
    // 56 characters.
    if (given.starts_with("RW") && OneLineText(given) &&
        given.size() == (kPublicKeySize + 2) / 3 * 4) {
        return ParsePublicKey(given, why);
    }
    // The error_code overload doesn't throw; a path that cannot be examined counts as not existing
    // and gets this message.
    if (std::error_code error; !std::filesystem::exists(SystemPath(given), error)) {
        why = "'" + given + "' is neither a minisign public key (RW...) nor a file that holds one";
        return std::nullopt;
    }
    const auto text = ReadSmallFile(given, kLongestKeyFile, why);
    if (!text) return std::nullopt;
    auto key = ParsePublicKey(*text, why);
    // ParsePublicKey's reasons begin with "not a minisign public key", so the path and "is" in
    // front make a sentence. Rewording those reasons must keep that fit.
    if (!key) why = given + " is " + why;
    return key;
}

std::optional<Signature> ParseSignature(std::string_view text, std::string& why) {
    const auto lines = Lines(text);
    // The count is tested first, so the indexes into `lines` here and below are valid.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedComment) ||
        !lines[2].starts_with(kTrustedComment)) {
        why =
            "it is not a minisign signature (an \"untrusted comment:\" line, the signature, a "
            "\"trusted comment:\" line and the global signature)";
        return std::nullopt;
    }
    const auto signature = Base64Decoded(lines[1], kSignatureSize);
    const auto global = Base64Decoded(lines[3], kGlobalSignatureSize);
    if (!signature || !global) {
        // When both lines are bad, the first one is named.
        why = "its " + std::string(signature ? "global signature" : "signature") +
              " line is not base64 of a minisign signature";
        return std::nullopt;
    }
    Signature parsed;
    // The two opening bytes decide whether VerifySignature checks the file's digest or the file
    // itself.
    if (std::memcmp(signature->data(), kEd25519Prehashed, kAlgorithmSize) == 0) {
        parsed.prehashed = true;
    } else if (std::memcmp(signature->data(), kEd25519, kAlgorithmSize) == 0) {
        parsed.prehashed = false;
    } else {
        why = "its signature is of an algorithm other than Ed25519";
        return std::nullopt;
    }
    // Steps through the 74 bytes in order: 2 of algorithm, 8 of key id, 64 of signature.
    auto at = signature->begin() + kAlgorithmSize;
    std::copy_n(at, parsed.keyId.size(), parsed.keyId.begin());
    at += static_cast<std::ptrdiff_t>(parsed.keyId.size());
    std::copy_n(at, parsed.fileSignature.size(), parsed.fileSignature.begin());
    std::copy_n(global->begin(), parsed.globalSignature.size(), parsed.globalSignature.begin());
    // Copied byte for byte without its prefix, since the global signature is checked over exactly
    // these bytes; trimming or re-encoding them would make it fail.
    parsed.trustedComment = std::string(lines[2].substr(kTrustedComment.size()));
    return parsed;
}

std::string VerifySignature(std::span<const std::uint8_t> file, const Signature& signature,
                            std::span<const PublicKey> trusted) {
    const std::string signer = KeyIdText(signature.keyId);
    // The key id in the signature is only a claim that selects the key to try; the proof is the
    // Ed25519 check below. If two trusted keys share an id, the later one is tried.
    const PublicKey* key = nullptr;
    for (const PublicKey& candidate : trusted) {
        if (candidate.id == signature.keyId) key = &candidate;
    }
    if (key == nullptr) {
        return "it was signed by key " + signer +
               ", which is not trusted (trusted: " + TrustedIds(trusted) + ")";
    }
    // Stays empty for a signature over the file itself; the call below then passes `file` instead
    // of the digest.
    std::optional<std::array<std::uint8_t, 64>> digest;
    if (signature.prehashed) {
        digest = Blake2b512(file);
        if (!digest) return "BLAKE2b-512 is not available from OpenSSL";
    }
    if (!Ed25519Verify(*key, digest ? std::span<const std::uint8_t>(*digest) : file,
                       signature.fileSignature)) {
        return "its signature by key " + signer +
               " does not match the file: the file or its signature was changed";
    }
    // The trusted comment is signed together with the file's signature.
    std::vector<std::uint8_t> global(signature.fileSignature.begin(),
                                     signature.fileSignature.end());
    // The signed message is the 64 signature bytes followed directly by the comment, with no
    // separator or line end. This binds the comment to this one signature, so it can't be moved to
    // another file.
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (!Ed25519Verify(*key, global, signature.globalSignature)) {
        return "its trusted comment does not match the signature by key " + signer +
               ": it was changed";
    }
    return {};
}

SignedFirmware ReadSignedFirmware(const std::string& path, const std::string& signaturePath,
                                  std::span<const PublicKey> trusted) {
    SignedFirmware result;
    // An alias into `result`, so what is set here is returned. Signature refusals and the size
    // limit leave `file.error` at None, so a caller must look at `refusal` to learn whether the
    // file is usable.
    FirmwareFile& file = result.file;
    const std::string name = "the firmware " + path;
    errno = 0;
    const FileHandle stream = OpenPath(path, "rb");
    if (!stream) {
        file.systemError = errno;
        file.error = errno == ENOENT ? FirmwareFileError::Missing : FirmwareFileError::Unreadable;
        result.refusal = DescribeFirmwareFileError(path, file);
        return result;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(kReadChunk);
    errno = 0;
    for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), stream.get())) > 0;) {
        // Tested before the chunk is added, so `bytes` never grows past 16 MiB; a file of exactly
        // that size is still accepted.
        if (bytes.size() + got > kLongestSignedFile) {
            result.refusal = name + " is longer than any firmware file (" +
                             std::to_string(kLongestSignedFile / (1024 * 1024)) +
                             " MiB): it is not signed firmware";
            return result;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // fread returns 0 both at the end and on an error; without this test, a file read only in part
    // would go on to the signature check.
    if (std::ferror(stream.get())) {
        file.systemError = errno;
        file.error = FirmwareFileError::Unreadable;
        result.refusal = DescribeFirmwareFileError(path, file);
        return result;
    }
    // Where minisign -S puts it when none is named: beside the file.
    const std::string signatureFile = signaturePath.empty() ? path + ".minisig" : signaturePath;
    std::string why;
    if (std::error_code error; !std::filesystem::exists(SystemPath(signatureFile), error)) {
        result.refusal =
            name + " is not taken: its signature is missing: there is no " + signatureFile;
        return result;
    }
    const auto text = ReadSmallFile(signatureFile, kLongestSignatureFile, why);
    if (!text) {
        result.refusal = name + " is not taken: " + why;
        return result;
    }
    const auto signature = ParseSignature(*text, why);
    if (!signature) {
        result.refusal =
            name + " is not taken: its signature " + signatureFile + " is malformed: " + why;
        return result;
    }
    // `why` is reused here: VerifySignature returns an empty string for a good signature.
    why = VerifySignature(bytes, *signature, trusted);
    if (!why.empty()) {
        result.refusal = name + " is not taken: " + why;
        return result;
    }
    // Set only once the signature holds. They stay set if the image is then refused for its
    // layout, so a filled `keyId` alone doesn't mean the firmware can be sent.
    result.keyId = KeyIdText(signature->keyId);
    result.trustedComment = signature->trustedComment;
    // Replaces the whole FirmwareFile from the verified bytes; opening the path again could bring
    // in content that the signature was never checked against.
    file = FirmwareFromBytes(bytes);
    if (file.error != FirmwareFileError::None)
        result.refusal = DescribeFirmwareFileError(path, file);
    return result;
}

}  // namespace orla
