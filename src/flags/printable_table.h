#ifndef FERROW_FLAGS_PRINTABLE_TABLE_H_
#define FERROW_FLAGS_PRINTABLE_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace flags {

// Inclusive range of code points.
struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Sorted, disjoint ranges of the code points whose general category is a
// letter, mark, number, punctuation or symbol. Generated; see
// tools/gen_printable.py.
extern const CodeRange kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;

}  // namespace flags

#endif  // FERROW_FLAGS_PRINTABLE_TABLE_H_
