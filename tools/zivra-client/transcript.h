// The transcript: one JSON object per line, written as things happen.
//
// Every line starts with "time" (seconds since the client started, three
// decimals), "run" (1 for the first start of the application, then one more
// per restart) and "event", followed by the event's own fields in a fixed
// order. The README lists the events and their fields.
#ifndef KAVLOR_TOOLS_ZIVRA_CLIENT_TRANSCRIPT_H
#define KAVLOR_TOOLS_ZIVRA_CLIENT_TRANSCRIPT_H

#include <cstdio>
#include <string>

// The fields of one transcript line, built in the order they are added.
class JSON_FIELDS {
 public:
  JSON_FIELDS& text(const char* name, const std::string& value);
  JSON_FIELDS& number(const char* name, double value);  // "%.15g"; null if not finite
  JSON_FIELDS& integer(const char* name, long long value);
  JSON_FIELDS& boolean(const char* name, bool value);
  // A value already in JSON form (an object or an array).
  JSON_FIELDS& raw(const char* name, const std::string& json);
  const std::string& body() const { return body_; }

 private:
  void key(const char* name);
  std::string body_;
};

// `value` as a JSON string with its quotes: '"', '\\' and control bytes
// escaped; bytes of 128 and more that do not form valid UTF-8 become
// "\u00XX" (the byte as a Latin-1 character), so every line is valid JSON.
std::string json_string(const std::string& value);

// `value` as a JSON number ("%.15g"), or null when it is not finite.
std::string json_number(double value);

class TRANSCRIPT {
 public:
  TRANSCRIPT() = default;
  ~TRANSCRIPT();
  TRANSCRIPT(const TRANSCRIPT&) = delete;
  TRANSCRIPT& operator=(const TRANSCRIPT&) = delete;

  // Starts a new transcript file at `path` (replacing an old one). 0 or
  // ERR_FOPEN. Without open() the lines are counted but written nowhere.
  int open(const std::string& path);

  // Writes one line and flushes it, so a reader sees whole lines only.
  void record(double time, int run, const char* event, const JSON_FIELDS& fields);

  int protocol_errors() const { return protocol_errors_; }

 private:
  FILE* file_ = nullptr;
  int protocol_errors_ = 0;
};

#endif  // KAVLOR_TOOLS_ZIVRA_CLIENT_TRANSCRIPT_H
