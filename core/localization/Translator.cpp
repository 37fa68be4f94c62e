/*
 * Sends library texts through one replaceable global function, or returns them unchanged without
 * one.
 */
#include "core/localization/Translator.h"

namespace velmor::localization
{
std::function<std::string(const std::string&)> g_translator;

std::string translate(const std::string& english)
{
    return g_translator ? g_translator(english) : english;
}
} // namespace velmor::localization
