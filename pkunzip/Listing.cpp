/*
 * Prints an archive's entries as a fixed-width table. listArchive opens the archive through an
 * Expander and hands the other kinds of archive to OtherExpansion's own listing; for a zip archive
 * it feeds each entry to a ListTable. The table keeps running sums in row(), which total() prints
 * after the last row.
 */
#include "Listing.h"

#include "EntryName.h"
#include "OtherArchive.h"

#include <ctime>

namespace pkunzip {

namespace {

// The dash groups match the widths in row(): 12, 12, 9 and 16 characters, then 1 for the mark and
// 4 under Name.
const char kRule[] = "------------  ------------  ---------  ----------------  -  ----\n";

} // namespace

void ListTable::header(const std::string &archiveLabel)
{
    if (m_quiet)
        return;
    std::fprintf(m_out, "Archive: %s\n", printableName(archiveLabel).c_str());
    std::fprintf(m_out, "        Size        Packed  Method     Date       Time   *  Name\n%s", kRule);
}

void ListTable::row(std::optional<uint64_t> size, std::optional<uint64_t> packed, const std::string &method,
    const timespec *when, bool encrypted, const std::string &name)
{
    // Shown when the entry has no usable time or localtime_r fails; otherwise strftime overwrites
    // it with 16 characters, such as "2024-01-31 09:05".
    char date[32] = "----------  -----";
    struct tm tm;
    if (when && localtime_r(&when->tv_sec, &tm))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tm);
    const std::string sizeText = size ? std::to_string(*size) : "-";
    const std::string packedText = packed ? std::to_string(*packed) : "-";
    std::fprintf(m_out, "%12s  %12s  %-9s  %-16s  %c  %s\n", sizeText.c_str(), packedText.c_str(), method.c_str(),
        date, encrypted ? '*' : ' ', printableName(name).c_str());
    // Rows are printed even when quiet. A missing size adds 0 here, but it makes total() show "-",
    // since the sum would be short.
    m_size += size.value_or(0);
    m_sizeUnknown = m_sizeUnknown || !size;
    m_packed += packed.value_or(0);
    m_entries += 1;
    m_encrypted += encrypted;
}

void ListTable::total(bool packedKnown)
{
    if (m_quiet)
        return;
    // The 34 blanks span the method, date and mark columns with their gaps: 2+9+2+16+2+1+2 = 34,
    // so the total text starts under Name.
    std::fprintf(m_out, "------------  ------------%34s-------\n", "");
    std::string total = std::to_string(m_entries) + (m_entries == 1 ? " entry" : " entries");
    if (m_encrypted)
        total += ", " + std::to_string(m_encrypted) + " encrypted (*)";
    const std::string sizeText = m_sizeUnknown ? "-" : std::to_string(m_size);
    const std::string packedText = packedKnown ? std::to_string(m_packed) : "-";
    std::fprintf(m_out, "%12s  %12s%34s%s\n", sizeText.c_str(), packedText.c_str(), "", total.c_str());
}

int listArchive(const ExpandRequest &request, ExpandObserver &observer, std::FILE *out, bool quiet)
{
    Expander expander(request, observer);
    if (!expander.open()) {
        // open() has already reported the problem; only the exit status is chosen here.
        if (expander.otherKind())
            return OtherExpansion(expander).list(out, quiet);
        return expander.notZip() ? ExitNotZip : ExitArchiveUnreadable;
    }
    ListTable table(out, quiet);
    table.header(request.archiveLabel);
    for (const ZipEntry &e : expander.archive().entries()) {
        timespec t;
        const bool hasTime = entryModificationTime(e, &t);
        table.row(e.size, e.compressedSize, methodName(e.packMethod()), hasTime ? &t : nullptr, e.encrypted(),
            entryNameUtf8(e));
    }
    // The packed total is printed as summed; an entry without a packed size adds 0 to it.
    table.total(true);
    return ExitOk;
}

} // namespace pkunzip
