// libFuzzer target over a whole expansion: the archive is written to a file, expanded into a fresh
// folder, and nothing may appear outside that folder.
#include "FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        // Keep runs cheap: skip inputs that claim large expanded sizes (the free-space check covers those).
        pkunzip::ZipArchive probe;
        std::string error;
        if (probe.open(data, size, &error)) {
            uint64_t total = 0;
            for (const auto &e : probe.entries())
                total += e.size;
            if (total > (64u << 20))
                return 0;
        }
    }
    static const fuzz::Sandbox sandbox("in.zip");
    sandbox.prepare(data, size);
    {
        fuzz::Quiet quiet({ pkunzip::ReplaceAnswer::Replace, true });
        pkunzip::ExpandRequest request;
        request.archive = sandbox.archive();
        request.archiveLabel = sandbox.archiveName();
        request.destination = sandbox.destination();
        request.existing = pkunzip::ExistingFiles::Ask;
        request.threads = 2;
        pkunzip::Expander expander(request, quiet);
        expander.run();
    }
    sandbox.checkAndClear();
    return 0;
}
