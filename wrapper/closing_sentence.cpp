/*
 * Builds the sentence that tells how a job ended, from its status, a cause and an advice. A cause
 * can be noted early in two file-wide strings; closing_sentence_now takes it, falls back to the
 * caller's reason and passes the result to closing_sentence. That function fills whatever is still
 * empty with defaults chosen by status and joins the parts. A note serves one sentence only, since
 * taking it empties both strings.
 */
#include "wrapper/closing_sentence.h"

#include <cstdint>
#include <cstdio>

#include "lib/error_string.h"
#include "wrapper/driver.h"

namespace {

struct NAMED_CODE {
  uint32_t code;
  const char* name;
};

// VirtualBox's result codes as VBoxManage reports them.
const NAMED_CODE virtualbox_codes[] = {
    {0x80BB0001u, "VBOX_E_OBJECT_NOT_FOUND"},    {0x80BB0002u, "VBOX_E_INVALID_VM_STATE"},
    {0x80BB0003u, "VBOX_E_VM_ERROR"},            {0x80BB0004u, "VBOX_E_FILE_ERROR"},
    {0x80BB0005u, "VBOX_E_IPRT_ERROR"},          {0x80BB0006u, "VBOX_E_PDM_ERROR"},
    {0x80BB0007u, "VBOX_E_INVALID_OBJECT_STATE"}, {0x80BB0008u, "VBOX_E_HOST_ERROR"},
    {0x80BB0009u, "VBOX_E_NOT_SUPPORTED"},       {0x80BB000Au, "VBOX_E_XML_ERROR"},
    {0x80BB000Bu, "VBOX_E_INVALID_SESSION_STATE"}, {0x80BB000Cu, "VBOX_E_OBJECT_IN_USE"},
    {0x80004001u, "E_NOTIMPL"},                  {0x80004005u, "E_FAIL"},
    {0x8000FFFFu, "E_UNEXPECTED"},               {0x80070005u, "E_ACCESSDENIED"},
    {0x8007000Eu, "E_OUTOFMEMORY"},              {0x80070057u, "E_INVALIDARG"},
    {0x800706BAu, "RPC_S_SERVER_UNAVAILABLE"},   {0x80080005u, "CO_E_SERVER_EXEC_FAILURE"},
};

// VirtualBox's codes have the top bit set; the system's own are small.
bool is_virtualbox_code(int status) { return status <= -0x40000000; }

// Shared between note_ending and take_noted_ending; both strings are replaced together, so an
// advice never outlives its cause.
std::string pending_why;
std::string pending_advice;

std::string ending_words(const RUN_ENDING& e) {
  // For a temporary exit the value is a delay in seconds, so it must not be read as a status; a
  // delay of 0 would otherwise count as success.
  if (e.temporary) {
    return "The job stopped for now and the client restarts it in " + std::to_string(e.value) +
           " s";
  }
  if (e.value == 0) return "The job finished successfully";
  return "The job ended with status " + status_text(e.value);
}

std::string default_why(const RUN_ENDING& e) {
  if (e.temporary) return "";
  switch (e.value) {
    case 0: return "";
    case EXIT_ABORTED_BY_CLIENT: return "the job was aborted";
    case EXIT_OUT_OF_MEMORY: return "the guest ran out of memory";
    default: break;
  }
  if (is_virtualbox_code(e.value)) return "VirtualBox refused a command (see the ERROR lines above)";
  return "";
}

std::string default_advice(const RUN_ENDING& e) {
  if (e.temporary) return "Nothing needs doing unless this happens again";
  if (e.value == 0) return "Nothing needs doing";
  // Must come before the test for negative values, because VirtualBox's codes are negative as an
  // int too: 0x80BB0004 is -2135228412.
  if (is_virtualbox_code(e.value)) {
    return "If it happens again, the volunteer can check VirtualBox and the project can check "
           "its job with kavlor-check";
  }
  if (e.value < 0) return "The project can check its job with kavlor-check";
  return "The project can tell what this status means";
}

std::string as_sentence_end(std::string text) {
  // closing_sentence adds the punctuation itself. A cause such as "Waiting for the lock." loses
  // its full stop here and does not end up with two.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string status_text(int status) {
  char text[64];
  if (is_virtualbox_code(status)) {
    // The table holds unsigned codes, so the status is compared and printed as the same 32 bits
    // without its sign.
    const uint32_t code = static_cast<uint32_t>(status);
    for (const NAMED_CODE& named : virtualbox_codes) {
      if (named.code != code) continue;
      snprintf(text, sizeof(text), "0x%08X %s", code, named.name);
      return text;
    }
    // A code that is not in the table is still given in hex, without a name.
    snprintf(text, sizeof(text), "0x%08X", code);
    return text;
  }
  if (status < 0) {
    snprintf(text, sizeof(text), "%d (%s)", status, zivra_error_string(status));
    return text;
  }
  return std::to_string(status);
}

std::string closing_sentence(const RUN_ENDING& ending) {
  std::string why = as_sentence_end(ending.why.empty() ? default_why(ending) : ending.why);
  std::string advice =
      as_sentence_end(ending.advice.empty() ? default_advice(ending) : ending.advice);
  std::string sentence = ending_words(ending);
  if (!why.empty()) sentence += ": " + why;
  return sentence + ". " + advice + ".";
}

void note_ending(const std::string& why, const std::string& advice) {
  pending_why = why;
  pending_advice = advice;
}

void take_noted_ending(std::string& why, std::string& advice) {
  why.swap(pending_why);
  // The swap leaves the caller's old strings in the pending ones, so these are cleared afterwards;
  // otherwise the next sentence would pick them up.
  advice.swap(pending_advice);
  pending_why.clear();
  pending_advice.clear();
}

std::string closing_sentence_now(bool temporary, int value, const char* reason) {
  RUN_ENDING ending;
  ending.temporary = temporary;
  ending.value = value;
  take_noted_ending(ending.why, ending.advice);
  // A noted cause wins over the reason. The advice is left alone: if it is empty, closing_sentence
  // chooses it by status.
  if (ending.why.empty() && reason) ending.why = reason;
  return closing_sentence(ending);
}
