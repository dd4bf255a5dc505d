// libFuzzer target over the other kinds of archive (tar and its compressions, 7z, rar, cpio, disc
// images, single compressed files): each input is written to a file, listed, tested and expanded into a
// fresh folder, and nothing may appear outside that folder.
#include "FuzzSandbox.h"
#include "Listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fuzz::Sandbox sandbox("in.tar.gz");
    sandbox.prepare(data, size);
    pkunzip::ExpandRequest request;
    request.archive = sandbox.archive();
    request.archiveLabel = sandbox.archiveName();
    request.destination = sandbox.destination();
    request.existing = pkunzip::ExistingFiles::Ask;
    const pkunzip::ReplaceChoice keepBoth { pkunzip::ReplaceAnswer::KeepBoth, false };
    for (int round = 0; round < 2; ++round) { // the second round meets every name existing already
        fuzz::Quiet quiet(keepBoth);
        pkunzip::Expander expander(request, quiet);
        expander.run();
    }
    {
        fuzz::Quiet quiet(keepBoth);
        pkunzip::ExpandRequest test = request;
        test.testOnly = true;
        pkunzip::Expander expander(test, quiet);
        expander.run();
        std::FILE *null = std::fopen("/dev/null", "w");
        pkunzip::listArchive(test, quiet, null, false);
        std::fclose(null);
    }
    sandbox.checkAndClear();
    return 0;
}
