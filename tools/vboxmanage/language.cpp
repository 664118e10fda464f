/*
 * Picks the language for printed texts and swaps known labels for their Russian form. label asks
 * speaks_russian, which checks the release before it looks at chosen_language, and falls back to
 * the English text whenever no entry matches.
 */
#include "tools/vboxmanage/language.h"

#include <cstdlib>

namespace vboxsim {

namespace {

struct TRANSLATION {
  const char* english;
  const char* russian;
};

// VBoxManage's own "ru" catalogue.
const TRANSLATION russian_labels[] = {
    {"Processor count:", "\u0427\u0438\u0441\u043b\u043e \u043f\u0440\u043e\u0446\u0435\u0441"
                         "\u0441\u043e\u0440\u043e\u0432:"},
    {"Name:", "\u0418\u043c\u044f:"},
    {"Extension Packs:", "\u041f\u0430\u043a\u0435\u0442\u044b \u0440\u0430\u0441\u0448\u0438"
                         "\u0440\u0435\u043d\u0438\u0439:"},
};

}  // namespace

std::string chosen_language(const SETTINGS& settings) {
  if (!settings.language_id.empty()) return settings.language_id;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) return value;
  }
  return "";
}

bool speaks_russian(const SETTINGS& settings) {
  // Only the first two characters count, so "ru", "ru_RU" and "ru_RU.UTF-8" all match, while "C"
  // and an empty setting do not.
  return settings.version.at_least(7, 0, 0) && chosen_language(settings).compare(0, 2, "ru") == 0;
}

std::string label(const SETTINGS& settings, const std::string& english) {
  if (!speaks_russian(settings)) return english;
  for (const TRANSLATION& t : russian_labels) {
    // The whole label has to match, including the colon.
    if (english == t.english) return t.russian;
  }
  return english;
}

}  // namespace vboxsim
