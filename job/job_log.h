// The wrapper log line for the job records: local time and process id, then
// the message, on standard error.
#ifndef KAVLOR_JOB_JOB_LOG_H
#define KAVLOR_JOB_JOB_LOG_H

// Writes "%Y-%m-%d %H:%M:%S (pid): " (local time), the message and a newline
// to standard error, in one write so that lines of concurrent writers do not
// mix.
void job_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // KAVLOR_JOB_JOB_LOG_H
