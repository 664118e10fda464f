// A cap on repeated log lines about bad input: a file of millions of bad
// items must not turn into a log many times its size.
#ifndef KAVLOR_LIB_REPEAT_LIMIT_H
#define KAVLOR_LIB_REPEAT_LIMIT_H

class REPEAT_LIMIT {
 public:
  explicit REPEAT_LIMIT(int shown) : shown_(shown) {}

  // Counts one more item; true while it is among the first `shown`.
  bool allow() { return ++seen_ <= shown_; }
  // Items counted but not let through.
  int hidden() const { return seen_ > shown_ ? seen_ - shown_ : 0; }
  void reset() { seen_ = 0; }

 private:
  int shown_;
  int seen_ = 0;
};

#endif  // KAVLOR_LIB_REPEAT_LIMIT_H
