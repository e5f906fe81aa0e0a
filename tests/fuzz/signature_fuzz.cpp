// Arbitrary bytes as the signature file beside a firmware file, and as a public key given with
// --trust: whatever they hold, nothing reads out of bounds, a refusal is one line, and a
// signature that parses is checked against a key without a crash or a claim that it is good.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "promise.h"
#include "update/firmware_signature.h"

namespace orla::fuzz {
namespace {

bool OneLine(const std::string& text) {
    return !text.empty() && text.find_first_of("\r\n") == std::string::npos;
}

// A key of nobody's: no input can hold a signature that it made.
PublicKey NobodysKey() {
    PublicKey key;
    key.key.fill(0x5A);
    return key;
}

void CheckSignature(std::string_view text) {
    std::string why;
    const auto signature = ParseSignature(text, why);
    if (!signature) {
        Check(OneLine(why), "a refused signature's reason is one line");
        return;
    }
    Check(signature->trustedComment.find('\n') == std::string::npos,
          "a trusted comment is one line");
    // The key that it names, and another one: neither made this signature.
    PublicKey named = NobodysKey();
    named.id = signature->keyId;
    const std::vector<std::uint8_t> file(text.begin(), text.end());
    for (const PublicKey& key : {named, NobodysKey()}) {
        const std::vector<PublicKey> trusted{key};
        Check(OneLine(VerifySignature(file, *signature, trusted)),
              "a signature of nobody's key is refused in one line");
    }
}

void CheckKey(std::string_view text) {
    std::string why;
    const auto key = ParsePublicKey(text, why);
    Check(key || OneLine(why), "a refused key's reason is one line");
    if (key) {
        const std::size_t digits = KeyIdText(key->id).size();
        Check(digits >= 1 && digits <= 16, "a key id is one to sixteen hex digits");
    }
}

}  // namespace
}  // namespace orla::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    orla::fuzz::CheckSignature(text);
    orla::fuzz::CheckKey(text);
    return 0;
}
