/*
 * Checks the wording of statuses and closing sentences, and how long a noted cause lasts. The
 * first two tests are tables of inputs with their exact text; the last one goes through the shared
 * note, so its calls depend on their order.
 */
#include "wrapper/closing_sentence.h"

#include <gtest/gtest.h>

#include "lib/error_numbers.h"

namespace {

TEST(ClosingSentence, StatusesReadAsTheirKindSays) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {0, "0"},
      {194, "194"},
      {ERR_FOPEN, "-108 (fopen() failed)"},
      {static_cast<int>(0x80BB0004u), "0x80BB0004 VBOX_E_FILE_ERROR"},
      {static_cast<int>(0x80BB0007u), "0x80BB0007 VBOX_E_INVALID_OBJECT_STATE"},
      {static_cast<int>(0x80004005u), "0x80004005 E_FAIL"},
      {static_cast<int>(0x80BB00FFu), "0x80BB00FF"},
  };
  // The last row is a code in VirtualBox's range that has no name, so only its hex form is
  // expected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_text(c.status), c.text);
  }
}

TEST(ClosingSentence, SaysHowWhyAndWhatToDo) {
  struct Case {
    RUN_ENDING ending;
    const char* sentence;
  } cases[] = {
      {{false, 0, "the guest wrote its completion file 'done'", ""},
       "The job finished successfully: the guest wrote its completion file 'done'. Nothing "
       "needs doing."},
      {{false, 3, "the guest wrote its completion file 'done'",
        "The project can tell what its guest's status means"},
       "The job ended with status 3: the guest wrote its completion file 'done'. The project "
       "can tell what its guest's status means."},
      {{false, static_cast<int>(0x80BB0004u), "", ""},
       "The job ended with status 0x80BB0004 VBOX_E_FILE_ERROR: VirtualBox refused a command "
       "(see the ERROR lines above). If it happens again, the volunteer can check VirtualBox "
       "and the project can check its job with kavlor-check."},
      {{true, 86400, "Detection of VM Hypervisor failed.", ""},
       "The job stopped for now and the client restarts it in 86400 s: Detection of VM "
       "Hypervisor failed. Nothing needs doing unless this happens again."},
      {{false, 194, "", ""},
       "The job ended with status 194: the job was aborted. The project can tell what this "
       "status means."},
  };
  // Empty strings in a row ask for the defaults. The third row gets both cause and advice from its
  // status, and 194 gets its own cause but the general advice for positive statuses. The temporary
  // row ends its cause with a full stop, which must not be doubled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(closing_sentence(c.ending), c.sentence);
  }
}

TEST(ClosingSentence, ANotedCauseServesTheNextWayOutOnly) {
  note_ending("the client asked kavlor to abort the job", "Nothing needs doing");
  EXPECT_EQ(closing_sentence_now(false, 194, nullptr),
            "The job ended with status 194: the client asked kavlor to abort the job. Nothing "
            "needs doing.");
  // The first call used up the note, so this one shows the caller's reason and the default advice;
  // neither the old cause nor "Nothing needs doing" alone comes back.
  EXPECT_EQ(closing_sentence_now(true, 600, "Waiting for the lock."),
            "The job stopped for now and the client restarts it in 600 s: Waiting for the lock. "
            "Nothing needs doing unless this happens again.");
}

}  // namespace
