/*
 * Checks which setting decides the language and when labels are translated. Both tests set LC_ALL
 * themselves, and the first sets all three variables in every case, so the environment of the test
 * run does not decide the outcome. The SCOPED_ENV objects have to live until the expectations have
 * run.
 */
#include "tools/vboxmanage/language.h"

#include <gtest/gtest.h>

#include "lib/testing/scoped_env.h"

namespace vboxsim {
namespace {

// The language comes from the LanguageId property, else from the first of
// LC_ALL, LC_MESSAGES, LANG that is set and not empty.
TEST(Language, ChosenAsVirtualBoxChoosesIt) {
  struct Case {
    const char* name;
    // An empty language_id means the property is not set. For the variables, nullptr and "" are
    // separate cases: the latter is set but empty and has to be skipped.
    const char* language_id;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* chosen;
  };
  const Case cases[] = {
      {"nothing set", "", nullptr, nullptr, nullptr, ""},
      {"LANG", "", nullptr, nullptr, "ru_RU.UTF-8", "ru_RU.UTF-8"},
      {"LC_MESSAGES before LANG", "", nullptr, "de_DE", "ru_RU", "de_DE"},
      {"LC_ALL before the rest", "", "C", "ru_RU", "ru_RU", "C"},
      {"an empty LC_ALL is skipped", "", "", nullptr, "ru_RU", "ru_RU"},
      {"LanguageId wins over LC_ALL=C", "ru_RU", "C", nullptr, nullptr, "ru_RU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_ENV all("LC_ALL", c.lc_all);
    SCOPED_ENV messages("LC_MESSAGES", c.lc_messages);
    SCOPED_ENV lang("LANG", c.lang);
    SETTINGS s;
    s.language_id = c.language_id;
    EXPECT_EQ(chosen_language(s), c.chosen);
  }
}

TEST(Language, RussianLabelsFrom7_0On) {
  // LC_ALL=C gives English until language_id is set below, which shows that the property wins.
  SCOPED_ENV all("LC_ALL", "C");
  // The Russian expectations rely on a default SETTINGS being release 7.0 or later; the version is
  // lowered only at the end.
  SETTINGS s;
  EXPECT_EQ(label(s, "Processor count:"), "Processor count:");
  s.language_id = "ru_RU";
  EXPECT_EQ(label(s, "Processor count:"), "Число процессоров:");
  EXPECT_EQ(label(s, "Name:"), "Имя:");
  EXPECT_EQ(label(s, "Extension Packs:"), "Пакеты расширений:");
  EXPECT_EQ(label(s, "Memory size:"), "Memory size:") << "no translation known: English";
  s.version = parse_version_setting("6.1.50");
  EXPECT_FALSE(speaks_russian(s)) << "before 7.0 VBoxManage is not translated";
  EXPECT_EQ(label(s, "Name:"), "Name:");
}

}  // namespace
}  // namespace vboxsim
