#pragma once
// The lines of the Y672 record (other information, presumed profit) in each
// of its layouts. A line's code is the number of its field in the official
// record; its description is the official label.

#include <span>

struct TLayoutLine {
    int Number;               ///< NRSEQY672: the line's number in table Y672
    int FirstYear;            ///< first reference year of the layout that holds it
    int LastYear;             ///< last reference year, 0 while the line is still in force
    int Code;                 ///< CDREGY672
    const char* Description;  ///< DSREGY672
};

/// Every layout line, ascending by number; `migrate` seeds table Y672 with them.
std::span<const TLayoutLine> Y672Layout();
