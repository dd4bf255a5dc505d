// What a run did, counted and said in words, the same on the terminal and in the window.
#pragma once

#include <string>

namespace pkunzip {

class Expander;

struct Tally {
    unsigned expanded = 0; // written (or, in a test, found sound)
    unsigned kept = 0; // existing files kept as the user chose
    unsigned skipped = 0; // not expanded for another reason
    unsigned damaged = 0;
    unsigned unvouched = 0; // read in a test, then a check covering them failed
    bool testing = false;

    static Tally of(const Expander &expander, bool testing);

    /**
     * "5 files expanded, 1 kept, 2 skipped, 1 damaged"; "No file expanded; 3 kept"; "4 files tested ...";
     * "No file tested sound, 2 read but cannot be vouched for"
     */
    std::string text() const;
};

/** "1 file" or "N files". */
std::string filesText(unsigned n);

} // namespace pkunzip
