/*
 * Checks passwords for encrypted ZIP entries and decrypts their data, both traditional ZipCrypto
 * and WinZip AES. For ZipCrypto, a key state seeded from the password decrypts the 12-byte header,
 * and the header's last plain byte is compared with a byte taken from the entry's CRC or DOS time.
 * For AES, one PBKDF2-HMAC-SHA1 run over the salt at the front of the data yields the AES key, the
 * MAC key and a 2-byte verifier together. unlock() checks the HMAC over the encrypted bytes before
 * it decrypts them in counter mode. Entries with the strong-encryption flag, or AES entries with
 * an unknown version or strength, are turned away as Unsupported before any data is read.
 */
#include "Crypto.h"

#include "ZipArchive.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/nettle-meta.h>
#include <nettle/pbkdf2.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace pkunzip {

namespace {

constexpr uint16_t kAesMethod = 99;
constexpr uint16_t kStrongEncryptionFlag = 0x0040;
constexpr size_t kZipCryptoHeader = 12;
constexpr size_t kAesVerifier = 2;
// Only the first 10 bytes of the HMAC-SHA1 digest are stored after the encrypted bytes.
constexpr size_t kAesMac = 10;
constexpr unsigned kAesIterations = 1000;

// Traditional encryption: three 32-bit keys stirred by each plain byte through CRC-32 steps.
class ZipCryptoKeys {
public:
    explicit ZipCryptoKeys(const std::string &password)
    {
        for (unsigned char c : password)
            update(c);
    }
    uint8_t decryptByte(uint8_t c)
    {
        // Only the low 16 bits of the third key, with bit 1 forced on, make up the keystream byte.
        const uint32_t t = (m_k2 | 2) & 0xffff;
        const uint8_t plain = c ^ uint8_t((t * (t ^ 1)) >> 8);
        // The state advances with the plain byte, so bytes must be decrypted strictly in order,
        // starting from the header's first byte.
        update(plain);
        return plain;
    }

private:
    static uint32_t crcStep(uint32_t crc, uint8_t b)
    {
        // The reflected CRC-32 table is built on first use; a function-local static is initialised
        // once, even when several threads reach it.
        static const auto table = [] {
            std::unique_ptr<uint32_t[]> t(new uint32_t[256]);
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
                t[n] = c;
            }
            return t;
        }();
        return table[(crc ^ b) & 0xff] ^ (crc >> 8);
    }
    void update(uint8_t c)
    {
        m_k0 = crcStep(m_k0, c);
        m_k1 = (m_k1 + (m_k0 & 0xff)) * 134775813u + 1;
        m_k2 = crcStep(m_k2, uint8_t(m_k1 >> 24));
    }

    uint32_t m_k0 = 305419896u;
    uint32_t m_k1 = 591751049u;
    uint32_t m_k2 = 878082192u;
};

// The byte the last header byte must decrypt to: the CRC's top byte, or with a data descriptor
// (whose CRC was unknown when the header was written) the top byte of the DOS time.
uint8_t zipCryptoCheckByte(const ZipEntry &e)
{
    return (e.flags & 0x0008) ? uint8_t(e.dosTime >> 8) : uint8_t(e.crc >> 24);
}

const nettle_cipher *aesCipher(const ZipEntry &e)
{
    switch (e.aesStrength) {
    case 1:
        return &nettle_aes128;
    case 2:
        return &nettle_aes192;
    case 3:
        return &nettle_aes256;
    default:
        return nullptr;
    }
}

// The keys WinZip derives from the password and the entry's salt.
struct AesKeys {
    // This is sized for AES-256 (32-byte key, 32-byte MAC key, 2-byte verifier); smaller keys use
    // only the front part.
    uint8_t bytes[32 + 32 + 2];
    size_t keySize = 0;
    const uint8_t *aesKey() const { return bytes; }
    const uint8_t *macKey() const { return bytes + keySize; }
    const uint8_t *verifier() const { return bytes + 2 * keySize; }
    // Wipes the derived key material when the keys go out of scope.
    ~AesKeys() { std::memset(bytes, 0, sizeof bytes); }
};

// The salt is half the key's size; then the 2-byte password verifier.
bool deriveAesKeys(const ZipEntry &e, const uint8_t *data, const std::string &password, AesKeys &keys)
{
    const nettle_cipher *cipher = aesCipher(e);
    // Callers reach this only after encryptionSupported() has accepted the strength, so the cipher
    // is known here.
    keys.keySize = cipher->key_size;
    const size_t saltSize = keys.keySize / 2;
    // For example, AES-256 gives a 16-byte salt and 66 derived bytes, and the verifier is compared
    // with data[16] and data[17].
    pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const uint8_t *>(password.data()), kAesIterations,
        saltSize, data, 2 * keys.keySize + kAesVerifier, keys.bytes);
    return memeql_sec(keys.verifier(), data + saltSize, kAesVerifier);
}

// For example, AES-128 takes 8 salt + 2 verifier + 10 MAC = 20 bytes that are not ciphertext.
uint64_t aesOverhead(const ZipEntry &e) { return aesCipher(e)->key_size / 2 + kAesVerifier + kAesMac; }

} // namespace

bool encryptionSupported(const ZipEntry &e)
{
    if (e.flags & kStrongEncryptionFlag)
        return false;
    if (e.method == kAesMethod)
        return (e.aesVersion == 1 || e.aesVersion == 2) && aesCipher(e) != nullptr;
    return true;
}

std::string encryptionName(const ZipEntry &e)
{
    if (e.flags & kStrongEncryptionFlag)
        return "PKWARE strong encryption";
    if (e.method == kAesMethod)
        return aesCipher(e) ? "AES-" + std::to_string(aesCipher(e)->key_size * 8) : "an unknown AES variant";
    return "ZipCrypto";
}

bool crcKept(const ZipEntry &e) { return !(e.method == kAesMethod && e.aesVersion == 2); }

Unlock checkPassword(const ZipEntry &e, const uint8_t *data, const std::string &password)
{
    if (!encryptionSupported(e))
        return Unlock::Unsupported;
    if (e.method == kAesMethod) {
        if (e.compressedSize < aesOverhead(e))
            return Unlock::Damaged;
        AesKeys keys;
        return deriveAesKeys(e, data, password, keys) ? Unlock::Ok : Unlock::WrongPassword;
    }
    if (e.compressedSize < kZipCryptoHeader)
        return Unlock::Damaged;
    ZipCryptoKeys keys(password);
    uint8_t last = 0;
    // All 12 bytes must pass through the keys, because each byte changes the state that decrypts
    // the next one.
    for (size_t k = 0; k < kZipCryptoHeader; ++k)
        last = keys.decryptByte(data[k]);
    return last == zipCryptoCheckByte(e) ? Unlock::Ok : Unlock::WrongPassword;
}

Unlock unlock(const ZipEntry &e, const uint8_t *data, const std::string &password, uint8_t *out,
    uint64_t *plainSize)
{
    if (!encryptionSupported(e))
        return Unlock::Unsupported;
    if (e.method != kAesMethod) {
        const Unlock checked = checkPassword(e, data, password);
        if (checked != Unlock::Ok)
            return checked;
        // checkPassword's keys were local to it, so a fresh state replays the header to reach the
        // position of the first data byte.
        ZipCryptoKeys keys(password);
        for (size_t k = 0; k < kZipCryptoHeader; ++k)
            keys.decryptByte(data[k]);
        const uint64_t n = e.compressedSize - kZipCryptoHeader;
        const uint8_t *in = data + kZipCryptoHeader;
        for (uint64_t k = 0; k < n; ++k)
            out[k] = keys.decryptByte(in[k]);
        *plainSize = n;
        return Unlock::Ok;
    }

    // one key derivation (the costly part) both checks the password and gives the keys
    if (e.compressedSize < aesOverhead(e))
        return Unlock::Damaged;
    AesKeys keys;
    if (!deriveAesKeys(e, data, password, keys))
        return Unlock::WrongPassword;
    // For AES-256 the ciphertext starts at offset 18, and its 10-byte MAC follows the n ciphertext
    // bytes.
    const size_t header = keys.keySize / 2 + kAesVerifier;
    const uint64_t n = e.compressedSize - aesOverhead(e);
    const uint8_t *in = data + header;

    // The authentication code covers the encrypted bytes: check it before decrypting anything.
    hmac_sha1_ctx mac;
    hmac_sha1_set_key(&mac, keys.keySize, keys.macKey());
    for (uint64_t off = 0; off < n;) {
        // The data is fed in pieces of at most 1 GiB so that each length fits in size_t even where
        // size_t is 32 bits.
        const size_t piece = size_t(std::min<uint64_t>(n - off, uint64_t(1) << 30));
        hmac_sha1_update(&mac, piece, in + off);
        off += piece;
    }
    uint8_t digest[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&mac, sizeof digest, digest);
    if (!memeql_sec(digest, in + n, kAesMac))
        return Unlock::Damaged;

    // Counter mode with a little-endian block counter starting at 1.
    const nettle_cipher *cipher = aesCipher(e);
    std::unique_ptr<uint8_t[]> ctx(new uint8_t[cipher->context_size]);
    cipher->set_encrypt_key(ctx.get(), keys.aesKey());
    constexpr size_t kBatch = 64; // blocks encrypted per call
    uint8_t counters[kBatch * 16], stream[kBatch * 16];
    uint64_t counter = 1;
    for (uint64_t off = 0; off < n;) {
        // The count is rounded up to whole blocks. For example, 20 bytes left gives 2 blocks, and
        // only 20 keystream bytes are then used.
        const size_t blocks = size_t(std::min<uint64_t>(kBatch, (n - off + 15) / 16));
        std::memset(counters, 0, blocks * 16);
        for (size_t b = 0; b < blocks; ++b, ++counter)
            for (int k = 0; k < 8; ++k)
                counters[b * 16 + k] = uint8_t(counter >> (8 * k));
        cipher->encrypt(ctx.get(), blocks * 16, stream, counters);
        const size_t len = size_t(std::min<uint64_t>(blocks * 16, n - off));
        for (size_t k = 0; k < len; ++k)
            out[off + k] = in[off + k] ^ stream[k];
        off += len;
    }
    // Clears the expanded key schedule before the buffer is freed.
    std::memset(ctx.get(), 0, cipher->context_size);
    *plainSize = n;
    return Unlock::Ok;
}

} // namespace pkunzip
