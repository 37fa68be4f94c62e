#pragma once

#include <string>

namespace velmor::app
{

/** The facts about the program and the computer that a crash report carries after the stack,
    one "label value" line each; labels are not translated. */
class CrashFacts
{
public:
    struct Inputs
    {
        std::string version;
        /** As the compiler's __DATE__ gives it: "Mar  1 2023". */
        std::string buildDate;
        std::string temporaryFolder;
        int interfaceLanguage = 0;
    };

    /** The facts block; lines end with a line feed. */
    static std::string describe(const Inputs& inputs);

    /** The facts of this program: its version and build date, and the temporary folder and the
        interface language of the global editing properties. */
    static std::string describeThisProgram(const std::string& version);

    /** "Mar  1 2023" as "1 Mar 2023"; the month abbreviation translated. */
    static std::string formatBuildDate(const std::string& compilerDate);
};

} // namespace velmor::app
