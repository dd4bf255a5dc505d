#include "Listing.h"

#include "EntryName.h"

#include <ctime>

namespace pkunzip {

int listArchive(const ExpandRequest &request, ExpandObserver &observer, std::FILE *out, bool quiet)
{
    Expander expander(request, observer);
    if (!expander.open())
        return expander.notZip() ? ExitNotZip : ExitArchiveUnreadable;
    const auto &entries = expander.archive().entries();
    const char *rule = "------------  ------------  ---------  ----------------  -  ----\n";
    if (!quiet) {
        std::fprintf(out, "Archive: %s\n", printableName(request.archiveLabel).c_str());
        std::fprintf(out, "        Size        Packed  Method     Date       Time   *  Name\n%s", rule);
    }
    unsigned long long size = 0, packed = 0;
    unsigned encrypted = 0;
    for (const ZipEntry &e : entries) {
        char when[32] = "----------  -----";
        timespec t;
        struct tm tm;
        if (entryModificationTime(e, &t) && localtime_r(&t.tv_sec, &tm))
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
        std::fprintf(out, "%12llu  %12llu  %-9s  %-16s  %c  %s\n", static_cast<unsigned long long>(e.size),
            static_cast<unsigned long long>(e.compressedSize), methodName(e.packMethod()).c_str(), when,
            e.encrypted() ? '*' : ' ', printableName(entryNameUtf8(e)).c_str());
        size += e.size;
        packed += e.compressedSize;
        encrypted += e.encrypted();
    }
    if (!quiet) {
        std::fprintf(out, "------------  ------------%34s-------\n", "");
        std::string total = std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries");
        if (encrypted)
            total += ", " + std::to_string(encrypted) + " encrypted (*)";
        std::fprintf(out, "%12llu  %12llu%34s%s\n", size, packed, "", total.c_str());
    }
    return ExitOk;
}

} // namespace pkunzip
