// Password-protected entries: traditional PKWARE encryption ("ZipCrypto") and WinZip AES (AE-1, AE-2).
#pragma once

#include <cstdint>
#include <string>

namespace pkunzip {

struct ZipEntry;

enum class Unlock {
    Ok,
    WrongPassword, // the entry's password check refuses the password
    Damaged, // too short to hold the encryption's fields, or (AES) the authentication code differs
    Unsupported, // an encryption this program does not know
};

/** True when the entry is encrypted in a way unlock() knows. */
bool encryptionSupported(const ZipEntry &entry);

/** The encryption's name for messages: "ZipCrypto", "AES-256", or "PKWARE strong encryption". */
std::string encryptionName(const ZipEntry &entry);

/**
 * Checks the password against the entry's password check, which both encryptions keep in front of the
 * data, without decrypting the rest. A wrong password passes this check with a chance of 1 in 256
 * (ZipCrypto) or 1 in 65536 (AES); unlock() then finds it out before anything is written.
 */
Unlock checkPassword(const ZipEntry &entry, const uint8_t *data, const std::string &password);

/**
 * Decrypts the entry's data (entry.compressedSize bytes at data) into out, which must hold as many bytes,
 * and sets *plainSize to the compressed bytes that result. For AES the authentication code is checked
 * first, over the whole entry: a damaged or altered entry gives Damaged and nothing is decrypted.
 */
Unlock unlock(const ZipEntry &entry, const uint8_t *data, const std::string &password, uint8_t *out,
    uint64_t *plainSize);

/** Whether the entry's CRC-32 is to be checked after expanding: AE-2 leaves it zero. */
bool crcKept(const ZipEntry &entry);

} // namespace pkunzip
