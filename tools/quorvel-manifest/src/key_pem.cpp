#include "key_pem.h"

#include "util/base64.h"

#include <cstdint>
#include <optional>

namespace quorvel::tool {

namespace {

constexpr std::string_view kPkcs8Label = "PRIVATE KEY";
constexpr std::string_view kSec1Label = "EC PRIVATE KEY";
// DER of the object identifiers id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7).
constexpr std::string_view kEcPublicKeyOid = "\x2a\x86\x48\xce\x3d\x02\x01";
constexpr std::string_view kP256Oid = "\x2a\x86\x48\xce\x3d\x03\x01\x07";

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kObjectId = 0x06;
constexpr unsigned char kContext0 = 0xA0;
constexpr unsigned char kContext1 = 0xA1;

std::string Length(std::size_t length) {
    if (length < 0x80) return std::string(1, static_cast<char>(length));
    if (length < 0x100) return std::string("\x81") + static_cast<char>(length);
    return std::string("\x82") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF);
}

std::string Element(unsigned char tag, std::string_view content) {
    return std::string(1, static_cast<char>(tag)) + Length(content.size()) + std::string(content);
}

// Reads DER elements one after the other from a byte range.
class DerReader {
public:
    explicit DerReader(std::string_view bytes) : rest_(bytes) {}

    bool empty() const { return rest_.empty(); }
    unsigned char PeekTag() const { return rest_.empty() ? 0 : static_cast<unsigned char>(rest_.front()); }

    std::optional<std::string_view> Next(unsigned char tag) {
        if (rest_.size() < 2 || static_cast<unsigned char>(rest_[0]) != tag) return std::nullopt;
        std::size_t length = static_cast<unsigned char>(rest_[1]);
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 2 || rest_.size() < 2 + count) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(rest_[2 + i]);
            header += count;
        }
        if (rest_.size() - header < length) return std::nullopt;
        const std::string_view content = rest_.substr(header, length);
        rest_.remove_prefix(header + length);
        return content;
    }

private:
    std::string_view rest_;
};

std::optional<std::string> PemBody(std::string_view pem, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t start = pem.find(begin);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t stop = pem.find(end, start + begin.size());
    if (stop == std::string_view::npos) return std::nullopt;
    std::string base64;
    for (const char c : pem.substr(start + begin.size(), stop - start - begin.size())) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64.push_back(c);
    }
    return DecodeBase64(base64);
}

// SEC1 ECPrivateKey: version 1, the scalar, optionally [0] the curve and [1] the public point.
bool ReadEcPrivateKey(std::string_view der, P256PrivateKey& key, std::string& error) {
    DerReader outer(der);
    const auto sequence = outer.Next(kSequence);
    if (!sequence || !outer.empty()) {
        error = "the key is not DER of an EC private key";
        return false;
    }
    DerReader fields(*sequence);
    const auto version = fields.Next(kInteger);
    const auto scalar = fields.Next(kOctetString);
    if (!version || *version != "\x01" || !scalar || scalar->empty()) {
        error = "the key is not DER of an EC private key";
        return false;
    }
    if (fields.PeekTag() == kContext0) {
        DerReader parameters(*fields.Next(kContext0));
        const auto curve = parameters.Next(kObjectId);
        if (!curve || *curve != kP256Oid) {
            error = "the key is not a P-256 (prime256v1) EC key";
            return false;
        }
    }
    if (scalar->size() > 32) {
        error = "the key is not a P-256 (prime256v1) EC key";
        return false;
    }
    key.privateScalar = std::string(32 - scalar->size(), '\0') + std::string(*scalar);
    key.publicPoint.clear();
    if (fields.PeekTag() == kContext1) {
        DerReader publicField(*fields.Next(kContext1));
        const auto bits = publicField.Next(kBitString);
        if (bits && bits->size() == 66 && (*bits)[0] == '\0' && (*bits)[1] == '\x04') {
            key.publicPoint = std::string(bits->substr(2));
        }
    }
    if (key.publicPoint.size() != 64) {
        error = "the key file lacks the key's public point (make keys with keygen or openssl genpkey)";
        return false;
    }
    return true;
}

}  // namespace

std::string EncodeP256PrivateKeyPem(const P256PrivateKey& key) {
    const std::string ecPrivateKey =
        Element(kSequence, Element(kInteger, "\x01") + Element(kOctetString, key.privateScalar) +
                               Element(kContext1, Element(kBitString, std::string("\x00\x04", 2) + key.publicPoint)));
    const std::string algorithm = Element(kSequence, Element(kObjectId, kEcPublicKeyOid) + Element(kObjectId, kP256Oid));
    const std::string der = Element(kSequence, Element(kInteger, std::string(1, '\0')) + algorithm +
                                                   Element(kOctetString, ecPrivateKey));
    const std::string base64 = EncodeBase64(der);
    std::string pem = "-----BEGIN PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
    return pem + "-----END PRIVATE KEY-----\n";
}

bool DecodeP256PrivateKeyPem(std::string_view pem, P256PrivateKey& key, std::string& error) {
    if (const auto sec1 = PemBody(pem, kSec1Label)) return ReadEcPrivateKey(*sec1, key, error);
    const auto der = PemBody(pem, kPkcs8Label);
    if (!der) {
        error = pem.find("ENCRYPTED PRIVATE KEY") != std::string_view::npos
                    ? "the key file is encrypted; give the tool an unencrypted copy on the signing machine"
                    : "the key file holds no readable private key";
        return false;
    }
    DerReader outer(*der);
    const auto info = outer.Next(kSequence);
    if (!info || !outer.empty()) {
        error = "the key file holds no readable private key";
        return false;
    }
    DerReader fields(*info);
    const auto version = fields.Next(kInteger);
    const auto algorithm = fields.Next(kSequence);
    const auto inner = fields.Next(kOctetString);
    if (!version || *version != std::string_view("\x00", 1) || !algorithm || !inner) {
        error = "the key file holds no readable private key";
        return false;
    }
    DerReader algorithmFields(*algorithm);
    const auto type = algorithmFields.Next(kObjectId);
    const auto curve = algorithmFields.Next(kObjectId);
    if (!type || *type != kEcPublicKeyOid || !curve || *curve != kP256Oid) {
        error = "the key is not a P-256 (prime256v1) EC key";
        return false;
    }
    return ReadEcPrivateKey(*inner, key, error);
}

}  // namespace quorvel::tool
