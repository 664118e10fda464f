#ifndef KAVLOR_LIB_ERROR_STRING_H
#define KAVLOR_LIB_ERROR_STRING_H

// The message for a status code (see error_numbers.h). A code without an
// entry gives "Error <code>". The result may be a static buffer that the next
// call for an unknown code overwrites.
const char* zivra_error_string(int code);

#endif  // KAVLOR_LIB_ERROR_STRING_H
