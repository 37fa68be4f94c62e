/*
 * Collects facts about the build, the system and the processor into one plain text block.
 * describeThisProgram fills the inputs from the build date and the global properties, and describe
 * turns them into lines, asking the system for the rest. It builds strings and streams, so it
 * belongs in normal running code and not in a signal handler.
 */
#include "app/crash/CrashFacts.h"

#include "core/editing/EditingProperties.h"

#include <juce_core/juce_core.h>

#include <sys/statvfs.h>

#include <sstream>

namespace
{
// Labels of words and spaces only are padded so that every value starts in column 19.
std::string padded(const std::string& label)
{
    // "SSE:" has 4 characters and gets 14 spaces; a label of 18 or more is returned unchanged,
    // with no gap before its value.
    return label.size() < 18 ? label + std::string(18 - label.size(), ' ') : label;
}

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

long long freeBytes(const std::string& folder)
{
    struct statvfs info
    {
    };
    // An empty folder and a failed query both count as 0 bytes free.
    if (folder.empty() || ::statvfs(folder.c_str(), &info) != 0)
        return 0;
    // Counts the blocks open to ordinary users, not those reserved for root. Both factors are
    // widened before multiplying: 1,000,000 blocks of 4096 bytes make 4,096,000,000, too much for
    // a 32-bit int.
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}
} // namespace

namespace velmor::app
{

std::string CrashFacts::formatBuildDate(const std::string& compilerDate)
{
    std::istringstream in(compilerDate);
    std::string month;
    int day = 0;
    int year = 0;
    // Extraction skips any run of spaces, so the double space before a one-digit day does no harm.
    // Text that does not have the three parts is returned as it came.
    if (!(in >> month >> day >> year))
        return compilerDate;
    return std::to_string(day) + " " + juce::translate(juce::String(month)).toStdString() + " " + std::to_string(year);
}

std::string CrashFacts::describe(const Inputs& inputs)
{
    using juce::SystemStats;
    std::ostringstream out;
    const auto line = [&out](const std::string& label, const std::string& value) { out << label << value << '\n'; };
    line(padded("Version:"), inputs.version);
    line(padded("Compilation date:"), formatBuildDate(inputs.buildDate));
    // Labels that carry their own tabs are passed as they are, since padded counts a tab as one
    // character.
    line("OS:\t\t\t\t", SystemStats::getOperatingSystemName().toStdString());
    line("Region:\t\t\t", SystemStats::getUserRegion().toStdString());
    line("Language:\t\t\t",
         velmor::editing::getTranslationCode(static_cast<velmor::editing::UILanguage>(inputs.interfaceLanguage)));
    out << '\n';
    line(padded("Number of CPUs:"), std::to_string(SystemStats::getNumCpus()));
    line("Memory:\t\t    ", std::to_string(SystemStats::getMemorySizeInMegabytes()) + " MB");
    line(padded("CPU vendor:"), SystemStats::getCpuVendor().toStdString());
    // A negative speed is shown as 0.
    line(padded("CPU speed:"), std::to_string(std::max(0, SystemStats::getCpuSpeedInMegahertz())) + " MHz");
    line("MMX:\t\t        ", yesNo(SystemStats::hasMMX()));
    line(padded("SSE:"), yesNo(SystemStats::hasSSE()));
    line(padded("SSE2:"), yesNo(SystemStats::hasSSE2()));
    line(padded("SSE3:"), yesNo(SystemStats::hasSSE3()));
    line(padded("SSSE3:"), yesNo(SystemStats::hasSSSE3()));
    line(padded("SSE4.1:"), yesNo(SystemStats::hasSSE41()));
    line(padded("SSE4.2:"), yesNo(SystemStats::hasSSE42()));
    line(padded("3DNOW:"), yesNo(SystemStats::has3DNow()));
    line(padded("AVX:"), yesNo(SystemStats::hasAVX()));
    line(padded("AVX2:"), yesNo(SystemStats::hasAVX2()));
    out << '\n';
    line(padded("Executable path:"),
         juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString());
    // A relative or empty folder becomes an empty string, so the path line stays blank and
    // freeBytes reports 0 instead of measuring some other place.
    const auto temporary = juce::File::isAbsolutePath(inputs.temporaryFolder)
                               ? juce::File(inputs.temporaryFolder).getFullPathName().toStdString()
                               : std::string();
    line(padded("Temporary path:"), temporary);
    line(padded("Free space:"), juce::File::descriptionOfSizeInBytes(freeBytes(temporary)).toStdString());
    return out.str();
}

std::string CrashFacts::describeThisProgram(const std::string& version)
{
    using namespace velmor::editing::properties;
    Inputs inputs;
    inputs.version = version;
    inputs.buildDate = __DATE__;
    // A property that is not set falls back to an empty folder, and the language below to 0.
    inputs.temporaryFolder = _gPropertiesContainer.getProperty<std::string>(temporaryFolder, std::string());
    inputs.interfaceLanguage = _gPropertiesContainer.getProperty<int>(userInterfaceLanguage, 0);
    return describe(inputs);
}

} // namespace velmor::app
