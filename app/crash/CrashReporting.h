#pragma once

#include "app/crash/CrashReportOffer.h"

#include <string>

namespace velmor::app
{

/** The crash report as the application uses it: reports go to the user's cache folder. */
class CrashReporting
{
public:
    /** The folder of the reports: the cache folder of the XDG base directories. */
    static std::string reportFolder();

    /** Installs the fatal-signal handler with the facts known now. */
    static bool install(const std::string& version);

    /** Brings the facts up to date once the settings are loaded (temporary folder, language). */
    static void updateFacts(const std::string& version);

    /** Offers the report a crashed run left, if any; true when one was offered. */
    static bool offerLeftReport(const CrashReportOffer::Ask& ask = CrashReportOffer::askWithAlertWindow,
                                CrashReportOffer::Launcher launcher = CrashReportOffer::defaultLauncher());
};

} // namespace velmor::app
