/*
 * Keeps the crash handler and the later offer on the same folder, so that a report written by one
 * run is found by the next.
 */
#include "app/crash/CrashReporting.h"

#include "app/crash/CrashFacts.h"
#include "app/crash/CrashReporter.h"
#include "core/files/SystemFolders.h"

namespace velmor::app
{

std::string CrashReporting::reportFolder()
{
    return velmor::files::SystemFolders::getCacheFolder();
}

bool CrashReporting::install(const std::string& version)
{
    return CrashReporter::install(reportFolder(), CrashFacts::describeThisProgram(version));
}

void CrashReporting::updateFacts(const std::string& version)
{
    CrashReporter::setFacts(CrashFacts::describeThisProgram(version));
}

bool CrashReporting::offerLeftReport(const CrashReportOffer::Ask& ask, CrashReportOffer::Launcher launcher)
{
    // The offer object lives only for this call; its launcher is moved in.
    return CrashReportOffer(reportFolder(), std::move(launcher)).offer(ask);
}

} // namespace velmor::app
