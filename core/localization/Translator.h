#pragma once

#include <functional>
#include <string>

namespace velmor::localization
{
/** The translation installed at start-up: English text in, displayed text out.
    Empty until then, and every text stays English while it is empty. */
extern std::function<std::string(const std::string&)> g_translator;

/** The displayed form of an English library text. */
std::string translate(const std::string& english);
} // namespace velmor::localization
