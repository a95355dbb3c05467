#pragma once
/* The table that the differential-test generator writes at build time: every random sequence with
 * its encodings and its translated function. Valid as C and as C++ (C linkage). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Families of sequences. */
enum {
    /* From the shared sequence generator (tests/armv4t): System mode, memory confined to a
     * sandbox, forward control flow. The generator rebuilds code, state and sandbox from
     * state_seed and items. */
    DIFF_SANDBOXED = 0,
    /* Random encodings filtered by the decoder: any mode and bank, R15 writes, exception returns,
     * SWI, loops and calls; registers and memory from state_seed. */
    DIFF_WILD = 1,
    /* One function of a hand-assembled call program (tests/codegen/call_programs.h); items is the
     * program's index, and its functions follow each other in the table, entry first. */
    DIFF_PROGRAM = 2
};

typedef struct DiffSequence {
    uint32_t family;      /* DIFF_SANDBOXED, DIFF_WILD or DIFF_PROGRAM */
    uint32_t start;       /* guest address of the first instruction (in ROM) */
    uint32_t count;       /* number of instructions */
    uint32_t thumb;       /* 1 for Thumb code */
    uint32_t items;       /* DIFF_SANDBOXED: the generator's item count; DIFF_PROGRAM: the program */
    uint32_t first_word;  /* index of the first encoding in kDiffWords */
    uint64_t state_seed;  /* seed of the initial state */
    void (*fn)(void);     /* the translated function, resumable at every instruction */
} DiffSequence;

extern const DiffSequence kDiffSequences[];
extern const uint32_t kDiffSequenceCount;
extern const uint32_t kDiffWords[];
extern const uint64_t kDiffSeed; /* the seed the generator was run with */

#ifdef __cplusplus
}
#endif
