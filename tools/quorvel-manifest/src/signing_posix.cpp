#include "signing_platform.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvel::tool {

namespace {

constexpr std::size_t kCoordinateBytes = 32;

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* value) const {
        Free(value);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
struct OpenSslFree {
    void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

std::string LibraryError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

bool IsP256(EVP_PKEY* key) {
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    std::size_t length = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length)) return false;
    return std::strcmp(group, "prime256v1") == 0;
}

bool PublicHalf(EVP_PKEY* key, std::string& publicKey) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x)) return false;
    BigNumber ownX(x);
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y)) return false;
    BigNumber ownY(y);
    std::string bytes(2 * kCoordinateBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    if (BN_bn2binpad(x, out, kCoordinateBytes) < 0 || BN_bn2binpad(y, out + kCoordinateBytes, kCoordinateBytes) < 0) {
        return false;
    }
    publicKey = std::move(bytes);
    return true;
}

Key PublicKeyFromPoint(std::string_view publicKey) {
    std::string point = "\x04" + std::string(publicKey);
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return Key(key);
}

}  // namespace

SignatureResult VerifyP256(std::string_view message, std::string_view publicKey, std::string_view signature,
                           std::string& error) {
    if (publicKey.size() != 2 * kCoordinateBytes) {
        error = "the public key is not 64 bytes";
        return SignatureResult::Unavailable;
    }
    Key key = PublicKeyFromPoint(publicKey);
    if (!key) {
        error = LibraryError("the public key is not a P-256 point");
        return SignatureResult::Unavailable;
    }
    if (signature.size() != 2 * kCoordinateBytes) return SignatureResult::Invalid;

    // The raw r || s becomes the DER form OpenSSL verifies.
    const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
    BigNumber r(BN_bin2bn(raw, kCoordinateBytes, nullptr));
    BigNumber s(BN_bin2bn(raw + kCoordinateBytes, kCoordinateBytes, nullptr));
    EcdsaSignature ecdsa(ECDSA_SIG_new());
    if (!r || !s || !ecdsa || ECDSA_SIG_set0(ecdsa.get(), r.get(), s.get()) != 1) {
        error = LibraryError("cannot read the signature");
        return SignatureResult::Unavailable;
    }
    r.release();
    s.release();
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(ecdsa.get(), &der);
    if (derLength <= 0) {
        error = LibraryError("cannot encode the signature");
        return SignatureResult::Unavailable;
    }
    std::unique_ptr<unsigned char, OpenSslFree> ownDer(der);

    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        error = LibraryError("cannot set up the verification");
        return SignatureResult::Unavailable;
    }
    const int verdict = EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    ERR_clear_error();
    return verdict == 1 ? SignatureResult::Valid : SignatureResult::Invalid;
}

bool GenerateSigningKey(std::string& privatePem, std::string& publicKey, std::string& error) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        error = LibraryError("cannot make a P-256 key");
        return false;
    }
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = LibraryError("cannot write the private key");
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    if (!PublicHalf(key.get(), publicKey)) {
        error = LibraryError("cannot read the public key");
        return false;
    }
    privatePem.assign(data, static_cast<std::size_t>(length));
    return true;
}

bool SignP256(std::string_view message, std::string_view privatePem, std::string& signature, std::string& publicKey,
              std::string& error) {
    Bio in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
    Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        error = LibraryError("the key file holds no readable private key");
        return false;
    }
    if (!IsP256(key.get())) {
        error = "the key is not a P-256 (prime256v1) EC key";
        return false;
    }
    DigestContext context(EVP_MD_CTX_new());
    std::size_t derLength = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &derLength, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        error = LibraryError("cannot sign");
        return false;
    }
    std::string der(derLength, '\0');
    auto* derBytes = reinterpret_cast<unsigned char*>(der.data());
    if (EVP_DigestSign(context.get(), derBytes, &derLength, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        error = LibraryError("cannot sign");
        return false;
    }
    const unsigned char* cursor = derBytes;
    EcdsaSignature ecdsa(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    if (!ecdsa) {
        error = LibraryError("cannot read the signature");
        return false;
    }
    std::string raw(2 * kCoordinateBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(ecdsa.get()), out, kCoordinateBytes) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(ecdsa.get()), out + kCoordinateBytes, kCoordinateBytes) < 0 ||
        !PublicHalf(key.get(), publicKey)) {
        error = LibraryError("cannot write the signature");
        return false;
    }
    signature = std::move(raw);
    return true;
}

bool WriteNewPrivateFile(const std::filesystem::path& file, const std::string& bytes, std::string& error) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = file.native() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            error = file.native() + ": " + std::strerror(errno);
            close(fd);
            unlink(file.c_str());
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    const bool synced = fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!synced || !closed) {
        error = file.native() + ": " + std::strerror(errno);
        unlink(file.c_str());
        return false;
    }
    return true;
}

void RestrictFolderToOwner(const std::filesystem::path& folder) { chmod(folder.c_str(), 0700); }

}  // namespace quorvel::tool
