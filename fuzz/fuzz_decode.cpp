// libFuzzer target over the decoders alone: the first byte picks the method (its top bit: LZMA's end
// marker), the next three give the
// expanded size (at most 1 MiB), the rest is the compressed data. Every decoder must stop within the
// output it was given and say Ok only when it filled it exactly.
#include "Decoders.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    static const uint16_t kMethods[] = { pkunzip::MethodDeflate, pkunzip::MethodDeflate64, pkunzip::MethodBzip2,
        pkunzip::MethodLzma, pkunzip::MethodZstandard, pkunzip::MethodXz, pkunzip::MethodPpmd };
    const uint16_t method = kMethods[(data[0] & 0x7f) % (sizeof kMethods / sizeof kMethods[0])];
    const uint16_t flags = (data[0] & 0x80) ? 0x0002 : 0; // LZMA: end marker present
    const uint32_t outSize = (uint32_t(data[1]) | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16)) & 0xfffff;
    // the output is exactly outSize bytes: AddressSanitizer sees any write past it
    std::vector<uint8_t> out(outSize);
    static pkunzip::EntryDecoder decoder;
    (void)decoder.decode(method, flags, data + 4, size - 4, out.data(), outSize);
    return 0;
}
