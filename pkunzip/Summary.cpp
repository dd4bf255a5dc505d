/*
 * Copies an Expander's counts into a Tally, then turns them into one line of text, with separate
 * wording for a test run; filesText supplies the singular or plural for the first count.
 */
#include "Summary.h"

#include "Expander.h"

namespace pkunzip {

std::string filesText(unsigned n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

Tally Tally::of(const Expander &expander, bool testing)
{
    Tally t;
    t.expanded = expander.filesExpanded();
    t.kept = expander.filesKept();
    t.skipped = expander.filesSkipped();
    t.damaged = expander.filesDamaged();
    t.unvouched = expander.filesUnvouched();
    t.testing = testing;
    return t;
}

std::string Tally::text() const
{
    if (testing) {
        // When nothing at all was counted, this says "0 files tested and sound"; "No file tested
        // sound" appears only when some file failed, was skipped or was unvouched.
        std::string s = expanded == 0 && damaged + skipped + unvouched > 0
            ? "No file tested sound"
            : filesText(expanded) + " tested and sound";
        if (unvouched)
            s += ", " + std::to_string(unvouched) + " read but cannot be vouched for";
        if (damaged)
            s += ", " + std::to_string(damaged) + " damaged";
        if (skipped)
            s += ", " + std::to_string(skipped) + " not tested";
        return s;
    }
    std::string s = expanded == 0 ? "No file expanded" : filesText(expanded) + " expanded";
    std::string rest;
    const auto add = [&rest](unsigned n, const char *what) {
        if (n)
            rest += (rest.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(kept, "kept");
    add(skipped, "skipped");
    add(damaged, "damaged");
    if (!rest.empty())
        s += (expanded == 0 ? "; " : ", ") + rest;
    return s;
}

} // namespace pkunzip
