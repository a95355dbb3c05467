#pragma once
/*
 * One row of a generated dispatch table: valid C and C++, so the generated table units can include
 * it either way. Rows map a guest address and instruction set to a translated function.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DispatchEntry {
    uint32_t address; /* guest address, bit 0 clear */
    uint8_t thumb;    /* 1 Thumb row, 0 ARM row */
    uint8_t interior; /* 1: a resume point inside `fn`, entered with g_runtime_resume_pc = address */
    uint8_t image;    /* private-image index; 0 in the main and BIOS tables */
    uint8_t reserved; /* always 0 */
    void (*fn)(void);
} DispatchEntry;

#ifdef __cplusplus
}
#endif
