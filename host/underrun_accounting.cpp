/*
 * Turns a running underrun count into the number to report by summing the spans to leave out:
 * `set_held` opens and closes them, `fold_grace` settles the grace span, and `events` subtracts
 * the sum plus whichever span is still open.
 */
#include "host/underrun_accounting.h"

namespace corvex {

void UnderrunAccounting::set_held(bool held, uint64_t underruns, uint32_t now_ms) {
    if (held == held_) return;
    if (held) {
        if (grace_pending()) {
            // A count below the span's start adds nothing; the unsigned difference would otherwise
            // be huge.
            if (underruns >= grace_start_) excluded_ += underruns - grace_start_;
            grace_deadline_ = 0;
        }
        count_at_hold_ = underruns;
    } else {
        if (underruns >= count_at_hold_) excluded_ += underruns - count_at_hold_;
        grace_start_ = underruns;
        grace_high_water_ = underruns;
        grace_deadline_ = now_ms + kGraceMs;
        if (grace_deadline_ == 0) grace_deadline_ = 1;  // 0 means none
    }
    held_ = held;
}

void UnderrunAccounting::fold_grace(uint64_t underruns, uint32_t now_ms) {
    if (!grace_pending()) return;
    if (underruns >= grace_start_) grace_high_water_ = underruns;
    // The signed difference survives the wrap of the tick counter: with deadline 100 and now
    // 0xFFFFFFF0 it is -116, so not yet due.
    if (static_cast<int32_t>(now_ms - grace_deadline_) >= 0) {
        excluded_ += grace_high_water_ - grace_start_;
        grace_deadline_ = 0;
    }
}

uint64_t UnderrunAccounting::events(uint64_t underruns, uint32_t now_ms) {
    fold_grace(underruns, now_ms);
    uint64_t excluded = excluded_;
    if (held_ && underruns >= count_at_hold_) {
        excluded += underruns - count_at_hold_;
    } else if (grace_pending() && underruns >= grace_start_) {
        excluded += underruns - grace_start_;
    }
    return underruns > excluded ? underruns - excluded : 0;
}

}  // namespace corvex
