// The language VBoxManage 7.0 and later print their own texts in: the
// LanguageId system property when set, else the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty. Of the translations only
// the Russian labels that the controller's readers meet are known here;
// every other text stays English, as it does for untranslated strings.
#ifndef KAVLOR_TOOLS_VBOXMANAGE_LANGUAGE_H
#define KAVLOR_TOOLS_VBOXMANAGE_LANGUAGE_H

#include <string>

#include "tools/vboxmanage/settings.h"

namespace vboxsim {

// The language setting in force ("ru_RU.UTF-8", "C", "" when none).
std::string chosen_language(const SETTINGS& settings);

// True when this release translates and the language chosen is Russian.
bool speaks_russian(const SETTINGS& settings);

// The label as this invocation prints it: "Processor count:", "Name:" and
// "Extension Packs:" in Russian when speaks_russian, else unchanged.
std::string label(const SETTINGS& settings, const std::string& english);

}  // namespace vboxsim

#endif
