// pkunzip.exe -l: the table of an archive's entries on standard output.
#pragma once

#include "Expander.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <time.h>

namespace pkunzip {

/**
 * Prints one row per entry (size, packed size, method, date, encrypted mark, name) and a total line.
 * Returns the exit status; a problem with the archive goes to the observer.
 */
int listArchive(const ExpandRequest &request, ExpandObserver &observer, std::FILE *out, bool quiet);

/** The table that -l prints, for every kind of archive; quiet leaves out the heading and the total. */
class ListTable {
public:
    ListTable(std::FILE *out, bool quiet)
        : m_out(out)
        , m_quiet(quiet)
    {
    }
    void header(const std::string &archiveLabel);
    /**
     * One entry; its size or packed size is left out ("-") where the archive does not say it (a single
     * compressed file whose stream does not say its size; an archive that packs entries together).
     */
    void row(std::optional<uint64_t> size, std::optional<uint64_t> packed, const std::string &method,
        const timespec *when, bool encrypted, const std::string &name);
    void total(bool packedKnown);

private:
    std::FILE *m_out;
    bool m_quiet;
    uint64_t m_size = 0, m_packed = 0;
    bool m_sizeUnknown = false; // of some entry: so is the total
    unsigned m_entries = 0, m_encrypted = 0;
};

} // namespace pkunzip
