#pragma once
/* The translated finder_diff program (written at build time by finder_diff_gen): one row per
 * function entry and per resume point. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FinderDiffRow {
    uint32_t address; /* bit 0 clear */
    uint8_t thumb;
    uint8_t interior; /* a resume point inside the function */
    void (*fn)(void);
} FinderDiffRow;

extern const FinderDiffRow kFinderDiffRows[];
extern const unsigned kFinderDiffRowCount;

#ifdef __cplusplus
}
#endif
