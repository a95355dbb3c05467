#pragma once
/* The table that the differential-test generator writes at build time: every random sequence with
 * its encodings and its translated function. Valid as C and as C++ (C linkage). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DiffSequence {
    uint32_t start;       /* guest address of the first instruction (in ROM) */
    uint32_t count;       /* number of instructions */
    uint32_t thumb;       /* 1 for Thumb code */
    uint32_t first_word;  /* index of the first encoding in kDiffWords */
    uint64_t state_seed;  /* seed of the initial registers */
    void (*fn)(void);     /* the translated function, resumable at every instruction */
} DiffSequence;

extern const DiffSequence kDiffSequences[];
extern const uint32_t kDiffSequenceCount;
extern const uint32_t kDiffWords[];
extern const uint64_t kDiffSeed; /* the seed the generator was run with */

#ifdef __cplusplus
}
#endif
