/*
 * Moves from Alone through SideBySide to Decided as pieces are recorded, changing the allowed
 * thread count on the way.
 */
#include "catalogue/thread_trial.h"

#include <algorithm>

namespace catalogue {

ThreadTrial::ThreadTrial(unsigned most, bool onlyWhereFaster)
    : most_(std::max(most, 1u)),
      allowed_(onlyWhereFaster ? 1 : most_),
      stage_(allowed_ == most_ ? Stage::Decided : Stage::Alone) {}

void ThreadTrial::Record(Stage claimedIn, size_t bytes, double seconds) {
    // A piece claimed in an earlier stage ran under other conditions, and zero bytes would divide
    // by zero.
    if (stage_ == Stage::Decided || claimedIn != stage_ || bytes == 0) return;
    Measure& measure = stage_ == Stage::Alone ? alone_ : sideBySide_;
    const double perByte = seconds / static_cast<double>(bytes);
    if (measure.pieces == 0 || perByte < measure.bestSecondsPerByte) measure.bestSecondsPerByte = perByte;
    if (stage_ == Stage::Alone) {
        if (++measure.pieces < kPiecesAlone) return;
        stage_ = Stage::SideBySide;
        allowed_ = most_;
        return;
    }
    if (++measure.pieces < kPiecesPerThreadSideBySide * static_cast<int>(most_)) return;
    stage_ = Stage::Decided;
    // With 2 ns per byte alone, 3 ns side by side returns to one thread, while 2.9 keeps them all.
    if (sideBySide_.bestSecondsPerByte >= 1.5 * alone_.bestSecondsPerByte) allowed_ = 1;
}

}  // namespace catalogue
