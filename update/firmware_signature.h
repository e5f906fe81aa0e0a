// Signed firmware: the public keys and signatures that the minisign tool makes, read here and
// checked with OpenSSL (Ed25519, BLAKE2b-512), so that a firmware file is taken only from the
// people who hold a trusted key, over its exact bytes and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/firmware_file.h"

namespace orla {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    // The file's BLAKE2b-512 was signed (minisign's default) rather than the file itself (-l).
    bool prehashed = true;
    KeyId keyId{};
    std::array<std::uint8_t, 64> fileSignature{};
    // What follows "trusted comment: ", which the global signature covers too.
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

// As minisign prints a key id: its eight bytes as one little-endian number, in upper-case hex
// without leading zeros.
std::string KeyIdText(const KeyId& id);

// A public key as minisign writes it: its file's text, or the base64 line alone ("RW..."). Nothing,
// with the reason in `why`, for anything else.
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& why);

// A --trust argument: the base64 line itself, or else the file that holds the key.
std::optional<PublicKey> LoadPublicKey(const std::string& given, std::string& why);

// A signature file's text: an untrusted comment line, the signature's base64 line, the trusted
// comment line and the global signature's base64 line. Nothing, with the reason, for anything
// else; any bytes are safe to hand it.
std::optional<Signature> ParseSignature(std::string_view text, std::string& why);

// Whether `signature` is by one of `trusted` over `file`, its trusted comment included; empty
// when it is, otherwise why not (naming the key that signed it and the keys trusted).
std::string VerifySignature(std::span<const std::uint8_t> file, const Signature& signature,
                            std::span<const PublicKey> trusted);

// What a signed firmware file was found to be.
struct SignedFirmware {
    FirmwareFile file;
    // Empty when the signature is good; otherwise the whole reason, for the person, on one line.
    std::string refusal;
    // Of a good signature.
    std::string keyId;
    std::string trustedComment;
};

// Reads the firmware file whole, checks it against its signature (`signaturePath`, or the file
// beside it when empty) by one of `trusted`, and only then reads the image from the same bytes.
SignedFirmware ReadSignedFirmware(const std::string& path, const std::string& signaturePath,
                                  std::span<const PublicKey> trusted);

}  // namespace orla
