// Linux side of util/sha256.h, on OpenSSL's libcrypto, for the launcher's sources the tool shares
// and the tool's own file digests.
#include "util/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace quorvel {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    bool failed = false;

    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { Reset(); }

Sha256::~Sha256() = default;

void Sha256::Reset() {
    State& s = *state_;
    if (!s.context) s.context = EVP_MD_CTX_new();
    s.failed = !s.context || EVP_DigestInit_ex(s.context, EVP_sha256(), nullptr) != 1;
}

void Sha256::Update(const void* data, std::size_t size) {
    State& s = *state_;
    if (s.failed || size == 0) return;
    if (EVP_DigestUpdate(s.context, data, size) != 1) s.failed = true;
}

bool Sha256::Finish(Sha256Digest& digest) {
    State& s = *state_;
    if (s.failed) return false;
    // Like the Windows side, a finished digest needs a reset before it takes bytes again.
    s.failed = true;
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(s.context, value.data(), &length) != 1 || length != digest.bytes.size()) return false;
    std::copy(value.begin(), value.begin() + length, digest.bytes.begin());
    return true;
}

bool Sha256::Finish(std::string& digest) {
    Sha256Digest finished;
    if (!Finish(finished)) return false;
    digest = finished.Hex();
    return true;
}

bool Sha256File(const std::filesystem::path& file, std::string& digest) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize count = in.gcount();
        if (count > 0) hash.Update(buffer.data(), static_cast<std::size_t>(count));
    }
    if (in.bad()) return false;
    return hash.Finish(digest);
}

}  // namespace quorvel
