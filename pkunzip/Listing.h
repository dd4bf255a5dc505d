// pkunzip.exe -l: the table of an archive's entries on standard output.
#pragma once

#include "Expander.h"

#include <cstdio>

namespace pkunzip {

/**
 * Prints one row per entry (size, packed size, method, date, encrypted mark, name) and a total line.
 * Returns the exit status; a problem with the archive goes to the observer.
 */
int listArchive(const ExpandRequest &request, ExpandObserver &observer, std::FILE *out, bool quiet);

} // namespace pkunzip
