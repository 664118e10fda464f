// The random delay of the first checkpoint of a process start, so that jobs
// started together do not all take their snapshots at the same moment.
#ifndef KAVLOR_WRAPPER_CHECKPOINT_OFFSET_H
#define KAVLOR_WRAPPER_CHECKPOINT_OFFSET_H

// Largest value of rand() the offset is scaled by.
constexpr double CHECKPOINT_RANDOM_MAX = 2147483647.0;

// Whole seconds 0 to 599 from one value of rand():
// (int)(random_value / CHECKPOINT_RANDOM_MAX * 100000) mod 600.
int checkpoint_offset_from(int random_value);

// Seeds rand() with the modification time of `image_path` times the current
// time (32-bit, wrapping), or the current time alone when the file cannot be
// stat'ed, and returns checkpoint_offset_from(rand()).
int choose_checkpoint_offset(const char* image_path);

#endif  // KAVLOR_WRAPPER_CHECKPOINT_OFFSET_H
