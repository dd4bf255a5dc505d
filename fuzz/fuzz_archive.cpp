// libFuzzer target over the archive-reading entry point: the central directory, entry names, and the
// data of every entry (located, decrypted with a fixed password, expanded and checked) as the expansion
// program reads them.
#include "Crypto.h"
#include "Decoders.h"
#include "EntryName.h"
#include "ZipArchive.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pkunzip::ZipArchive archive;
    std::string error;
    if (!archive.open(data, size, &error)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    static pkunzip::EntryDecoder decoder;
    std::vector<uint8_t> out, plain;
    for (const pkunzip::ZipEntry &e : archive.entries()) {
        const std::string name = pkunzip::entryNameUtf8(e);
        if (!pkunzip::isValidUtf8(name))
            std::abort(); // names on disk are always UTF-8
        const pkunzip::SafePath safe = pkunzip::checkEntryName(name);
        if (!safe.refusal && !safe.path.empty()) {
            // every part is a plain name: never empty, ".", ".." or holding a backslash
            const std::string_view path = safe.path;
            for (size_t start = 0;;) {
                const size_t stop = std::min(path.find('/', start), path.size());
                const std::string_view part = path.substr(start, stop - start);
                if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos)
                    std::abort();
                if (stop == path.size()) {
                    if (part != safe.name())
                        std::abort();
                    break;
                }
                start = stop + 1;
            }
        }
        (void)pkunzip::printableName(name);
        const char *problem = nullptr;
        const uint8_t *bytes = archive.entryData(e, &problem);
        if (!bytes) {
            if (!problem)
                std::abort();
            continue;
        }
        if (bytes < data || bytes + e.compressedSize > data + size)
            std::abort(); // entry data must lie inside the archive
        if (e.size > (1u << 20))
            continue; // claimed sizes are checked against free space before anything is allocated
        uint64_t packedSize = e.compressedSize;
        if (e.encrypted()) {
            // the password path: the check, then (when it passes) the authentication and decryption
            (void)pkunzip::checkPassword(e, bytes, "fuzz");
            plain.resize(e.compressedSize ? e.compressedSize : 1);
            if (pkunzip::unlock(e, bytes, "fuzz", plain.data(), &packedSize) != pkunzip::Unlock::Ok)
                continue;
            if (packedSize > e.compressedSize)
                std::abort();
            bytes = plain.data();
        }
        // exactly the expanded size, so that AddressSanitizer sees a decoder writing past it
        out.resize(e.size);
        const uint16_t method = e.packMethod();
        if (method == pkunzip::MethodStored) {
            if (packedSize == e.size)
                (void)(libdeflate_crc32(0, bytes, e.size) == e.crc);
        } else if (pkunzip::methodSupported(method)) {
            if (decoder.decode(method, e.flags, bytes, packedSize, out.data(), e.size) == pkunzip::DecodeResult::Ok)
                (void)(libdeflate_crc32(0, out.data(), e.size) == e.crc);
        }
    }
    return 0;
}
